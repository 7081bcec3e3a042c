#include "browser/engine/engine_view.hpp"

#include <QVBoxLayout>
#include <QWebEngineView>

#include "browser/engine/engine_page.hpp"
#include "browser/engine/page_engine.hpp"

namespace vexra::browser::engine {

engine_view::engine_view(page_engine &engine, QWidget *parent, const std::string &url) : page_view(parent)
{
	_view = new QWebEngineView(this);
	// The page belongs to the view, and so goes before it.
	auto *page = new engine_page(engine, _view);
	_view->setPage(page);
	// Its menu offers saving and viewing the page's source: nothing a streamer needs from a dock.
	_view->setContextMenuPolicy(Qt::NoContextMenu);
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(_view);
	connect(page, &QWebEnginePage::titleChanged, this, &page_view::title_changed);
	connect(page, &QWebEnginePage::urlChanged, this,
		[this](const QUrl &address) { emit url_changed(address.toString()); });
	connect(page, &engine_page::window_requested, this, &page_view::window_requested);
	connect(&engine, &page_engine::stopping, this, &engine_view::stop);
	set_url(url);
}

void engine_view::set_url(const std::string &url)
{
	if (_view)
		_view->setUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
}

// OBS may be tearing down from inside a signal handler: the view goes once control is back in Qt's loop,
// never while it paints.
void engine_view::stop()
{
	if (!_view)
		return;
	_view->page()->triggerAction(QWebEnginePage::Stop);
	_view->hide();
	// Out of the window first, which OBS may delete at once.
	_view->setParent(nullptr);
	_view->deleteLater();
	_view.clear();
}

} // namespace vexra::browser::engine

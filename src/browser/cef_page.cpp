/*
 * Shows a web page through obs-browser's factory and passes its address and title changes on to
 * page_view.
 */
#include "browser/cef_page.hpp"

#include <stdexcept>

#include <QVBoxLayout>

#include "browser/obs_browser.hpp"
#include "browser/qcef.hpp"

namespace vexra::browser {

cef_page::cef_page(QWidget *parent, const std::string &url) : page_view(parent)
{
	_cef.reset(create_qcef());
	if (!_cef)
		throw std::runtime_error("VEXRA: Failed to load obs-browser module.");
	_widget = _cef->create_widget(this, url);
	// Throwing here skips the destructor body; _cef still frees the factory.
	if (!_widget)
		throw std::runtime_error("VEXRA: Failed to load obs-browser module.");
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(_widget);
	connect(_widget, &QCefWidget::urlChanged, this, &page_view::url_changed);
	connect(_widget, &QCefWidget::titleChanged, this, &page_view::title_changed);
}

// The page goes before the factory that made it.
cef_page::~cef_page()
{
	// Left to the QWidget base, this child would be deleted only after _cef is gone.
	delete _widget;
}

void cef_page::set_url(const std::string &url)
{
	_widget->setURL(url);
}

} // namespace vexra::browser

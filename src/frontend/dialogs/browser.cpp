#include "frontend/dialogs/browser.hpp"

#include <exception>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QCloseEvent>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <obs-frontend-api.h>
#include <obs-module.h>

#include "browser/obs_browser.hpp"
#include "browser/qcef.hpp"
#include "configuration.hpp"
#include "frontend/main_window.hpp"
#include "log.hpp"
#include "service/endpoints.hpp"
#include "service/machine_token.hpp"
#include "version.hpp"

namespace vexra::frontend::dialogs {
namespace {
QString from_utf8(std::string_view text)
{
	return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string page_text(const QUrl &url)
{
	return url.toString().toStdString();
}
} // namespace

browser::browser() : QDialog(main_window())
{
	setMinimumSize(1300, 730);
	_layout = new QVBoxLayout();
	_layout->setContentsMargins(0, 0, 0, 0);
	_layout->setSpacing(0);
	setLayout(_layout);
	setWindowTitle(QString::fromUtf8(obs_module_text("ThemeBrowser.Title")));
	setWindowFlag(Qt::WindowContextHelpButtonHint, false);

	_cef.reset(vexra::browser::create_qcef());
	if (!_cef)
		throw std::runtime_error("VEXRA: Failed to load obs-browser module.");
	_cef_widget = _cef->create_widget(this, page_text(page_url()));
	if (!_cef_widget)
		throw std::runtime_error("VEXRA: Failed to load obs-browser module.");
	_layout->addWidget(_cef_widget);

	connect(_cef_widget, &QCefWidget::urlChanged, this, &browser::url_changed);
	connect(_cef_widget, &QCefWidget::titleChanged, this, &browser::title_changed);
}

// The page goes before the factory that made it.
browser::~browser()
{
	delete _cef_widget;
}

QUrl browser::page_url() const
{
	QUrl url(QString::fromStdString(service::web_url("obs/")), QUrl::TolerantMode);
	QUrlQuery query;
	query.addQueryItem("machine-token", from_utf8(service::get_machine_token()));
	query.addQueryItem("version", QString::fromUtf8(version::text));
	url.setQuery(query);
	return url;
}

void browser::load_page()
{
	if (local_theme_enabled()) {
		emit selected(QUrl(from_utf8(local_theme_path()), QUrl::TolerantMode), from_utf8(local_theme_name()),
			      QString());
		return;
	}
	show();
	_cef_widget->setURL(page_text(page_url()));
}

void browser::title_changed(QString title)
{
	QString text = QString::fromUtf8(obs_module_text("ThemeBrowser.Title"));
	if (!title.isEmpty())
		text += " - " + title;
	setWindowTitle(text);
}

void browser::url_changed(QString url)
{
	QUrl address(url, QUrl::TolerantMode);
	if (!address.isValid())
		return;
	QString path = address.path(QUrl::FullyDecoded);
	if (path.contains("/obs/token-invalid", Qt::CaseInsensitive))
		renew_token();
	else if (path.contains("/obs/download", Qt::CaseInsensitive))
		on_download(address);
}

// The slot runs inside the page's signal: nothing may escape into Qt's event loop. The current
// page stays when no new token can be had.
void browser::renew_token()
{
	if (_token_renewals >= max_token_renewals) {
		// Said once per browser, however often the page repeats itself.
		if (_token_renewals++ == max_token_renewals)
			VEXRA_LOG(LOG_ERROR,
				  "The theme store rejected %d new machine tokens in a row; not renewing again.",
				  max_token_renewals);
		return;
	}
	++_token_renewals;
	try {
		service::reset_machine_token();
		load_page();
	} catch (const std::exception &error) {
		VEXRA_LOG(LOG_ERROR, "Cannot renew the machine token for the theme store: %s", error.what());
	}
}

void browser::on_download(const QUrl &url)
{
	QUrlQuery query(url.query(QUrl::PrettyDecoded));
	if (query.hasQueryItem("cancel")) {
		emit cancelled();
		return;
	}
	if (!query.hasQueryItem("theme-url"))
		return;
	QString download_url = hex_to_string(query.queryItemValue("theme-url", QUrl::PrettyDecoded));
	QString name = query.queryItemValue("theme-name", QUrl::PrettyDecoded);
	emit selected(QUrl(download_url, QUrl::TolerantMode), name, QString());
}

QString browser::hex_to_string(const QString &text)
{
	const int count = static_cast<int>(text.size() / 2);
	QByteArray bytes(count, '\0');
	for (int i = 0; i < count; ++i) {
		bool ok = false;
		uint value = text.mid(2 * i, 2).toUInt(&ok, 16);
		if (ok)
			bytes[i] = static_cast<char>(value);
	}
	return QString::fromUtf8(bytes.constData(), count);
}

void browser::closeEvent(QCloseEvent *)
{
	emit cancelled();
}

} // namespace vexra::frontend::dialogs

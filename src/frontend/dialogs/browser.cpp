#include "frontend/dialogs/browser.hpp"

#include <exception>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QCloseEvent>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <obs-frontend-api.h>
#include <obs-module.h>

#include "browser/obs_browser.hpp"
#include "browser/qcef.hpp"
#include "configuration.hpp"
#include "frontend/main_window.hpp"
#include "frontend/store_origin.hpp"
#include "log.hpp"
#include "service/endpoints.hpp"
#include "service/machine_token.hpp"
#include "util/log_escape.hpp"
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

constexpr char download_path[] = "/obs/download";
constexpr char token_invalid_path[] = "/obs/token-invalid";
// A data: address can be as long as a page; the log needs only its start.
constexpr int logged_address_length = 200;

// An address as the log shows it: without its query and user part (which may carry the machine token or
// credentials), cut short, control characters escaped.
std::string loggable(const QUrl &url)
{
	QString text = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
	if (text.size() > logged_address_length)
		text = text.left(logged_address_length) + "...";
	return util::escape_for_log(text.toStdString());
}

// A name shown in dialogs and used for files: C0 and C1 controls and DEL removed.
QString without_controls(QString text)
{
	text.remove(QRegularExpression("[\\x{0}-\\x{1f}\\x{7f}-\\x{9f}]"));
	return text;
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

// Only the store itself chooses a theme, cancels or reports a rejected token: a page elsewhere (another
// host, port or scheme, a data: page) or another path that merely contains a marker is ignored.
void browser::url_changed(QString url)
{
	QUrl address(url, QUrl::TolerantMode);
	if (!address.isValid())
		return;
	const QString path = address.path(QUrl::FullyDecoded);
	const bool token_invalid = path.compare(token_invalid_path, Qt::CaseInsensitive) == 0;
	const bool download = path.compare(download_path, Qt::CaseInsensitive) == 0;
	try {
		if ((token_invalid || download) && store_origin::current().contains(address)) {
			if (token_invalid)
				renew_token();
			else
				on_download(address);
		} else if (path.contains(download_path, Qt::CaseInsensitive) ||
			   path.contains(token_invalid_path, Qt::CaseInsensitive)) {
			VEXRA_LOG(LOG_DEBUG, "Ignoring a navigation outside the theme store: %s",
				  loggable(address).c_str());
		}
	} catch (const std::exception &error) {
		VEXRA_LOG(LOG_ERROR, "Cannot follow the theme store's navigation: %s",
			  util::escape_for_log(error.what()).c_str());
	}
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
		VEXRA_LOG(LOG_ERROR, "Cannot renew the machine token for the theme store: %s",
			  util::escape_for_log(error.what()).c_str());
	}
}

void browser::on_download(const QUrl &url)
{
	QUrlQuery query(url);
	if (query.hasQueryItem("cancel")) {
		emit cancelled();
		return;
	}
	if (!query.hasQueryItem("theme-url"))
		return;
	QUrl download(hex_to_string(query.queryItemValue("theme-url", QUrl::FullyDecoded)), QUrl::TolerantMode);
	if (!store_origin::current().allows_download(download)) {
		VEXRA_LOG(LOG_WARNING, "Ignoring a theme download from %s: not a web address as safe as the store's.",
			  loggable(download).c_str());
		return;
	}
	QString name = without_controls(query.queryItemValue("theme-name", QUrl::FullyDecoded));
	emit selected(download, name, QString());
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

#include "frontend/dialogs/browser.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <curl/curl.h>

#include <obs-frontend-api.h>
#include <obs-module.h>

#include "browser/page_view.hpp"
#include "browser/pages.hpp"
#include "configuration.hpp"
#include "frontend/dialogs/install_guard.hpp"
#include "frontend/main_window.hpp"
#include "frontend/store_navigation.hpp"
#include "frontend/store_origin.hpp"
#include "frontend/token_renewal.hpp"
#include "log.hpp"
#include "service/endpoints.hpp"
#include "service/machine_token.hpp"
#include "theme/install_paths.hpp"
#include "util/curl.hpp"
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

// Links the page sends while the question is open are logged at most this often.
constexpr qint64 ignored_link_log_interval_ms = 1000;

std::string url_part(CURLU *url, CURLUPart part)
{
	char *value = nullptr;
	if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value)
		return {};
	std::string result(value);
	curl_free(value);
	return result;
}

// The host as libcurl will connect to it, with the port when the address names one that is not its
// scheme's own: a page cannot pass another service on the same host off as the one the user knows.
QString shown_authority(const QString &address)
{
	const std::string text = address.toStdString();
	const std::string host = util::url_host(text);
	std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
	if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
		return QString::fromStdString(host);
	const std::string port = url_part(parsed.get(), CURLUPART_PORT);
	const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
	const bool scheme_port = (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
	if (port.empty() || scheme_port)
		return QString::fromStdString(host);
	return QString::fromStdString(host + ":" + port);
}
} // namespace

browser::browser(token_renewal &renewal) : QDialog(main_window()), _renewal(&renewal)
{
	setMinimumSize(1300, 730);
	_layout = new QVBoxLayout();
	_layout->setContentsMargins(0, 0, 0, 0);
	_layout->setSpacing(0);
	setLayout(_layout);
	setWindowTitle(QString::fromUtf8(obs_module_text("ThemeBrowser.Title")));
	setWindowFlag(Qt::WindowContextHelpButtonHint, false);

	_cef_widget = vexra::browser::create_page(this, page_text(page_url()));
	_layout->addWidget(_cef_widget);

	connect(_cef_widget, &vexra::browser::page_view::url_changed, this, &browser::url_changed);
	connect(_cef_widget, &vexra::browser::page_view::title_changed, this, &browser::title_changed);
	connect(_cef_widget, &vexra::browser::page_view::window_requested, this, &browser::window_requested);
	// The renewal reports on this thread; a renewal that ends after this dialog has gone reloads nothing.
	connect(&renewal, &token_renewal::ended, this, &browser::token_renewed);
}

browser::~browser()
{
	delete _cef_widget;
}

QUrl browser::page_url() const
{
	QUrl url(QString::fromStdString(service::web_url("obs/")), QUrl::TolerantMode);
	QUrlQuery query;
	// The stored one: the module has one from its load, and this thread never waits for the service.
	query.addQueryItem("machine-token", from_utf8(service::stored_machine_token()));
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
	_cef_widget->set_url(page_text(page_url()));
}

void browser::title_changed(QString title)
{
	QString text = QString::fromUtf8(obs_module_text("ThemeBrowser.Title"));
	if (!title.isEmpty())
		text += " - " + title;
	setWindowTitle(text);
}

// Only the store itself chooses a theme, cancels or reports a rejected token (read_store_navigation).
void browser::url_changed(QString url)
{
	try {
		const store_navigation navigation = read_store_navigation(url, &store_origin::current);
		switch (navigation.what) {
		case store_navigation::kind::nothing:
			break;
		case store_navigation::kind::outside_store:
			VEXRA_LOG(LOG_DEBUG, "Ignoring a navigation outside the theme store: %s",
				  loggable(navigation.address).c_str());
			break;
		case store_navigation::kind::token_invalid:
			renew_token();
			break;
		case store_navigation::kind::cancel:
			emit cancelled();
			break;
		case store_navigation::kind::refused_download:
			VEXRA_LOG(LOG_WARNING,
				  "Ignoring a theme download from %s: not a web address as safe as the store's.",
				  loggable(navigation.download).c_str());
			break;
		case store_navigation::kind::theme:
			ask_before_installing(navigation.download, navigation.name);
			break;
		}
	} catch (const std::exception &error) {
		VEXRA_LOG(LOG_ERROR, "Cannot follow the theme store's navigation: %s",
			  util::escape_for_log(error.what()).c_str());
	}
}

// A store link that opens a new window is read like any navigation of the store, and goes through the same
// question; another web address opens in the user's web browser.
void browser::window_requested(const QUrl &url)
{
	try {
		const store_navigation navigation = read_store_navigation(url.toString(), &store_origin::current);
		if (navigation.what != store_navigation::kind::nothing &&
		    navigation.what != store_navigation::kind::outside_store) {
			url_changed(url.toString());
			return;
		}
		vexra::browser::open_requested_window(url);
	} catch (const std::exception &error) {
		VEXRA_LOG(LOG_ERROR, "Cannot follow the theme store's new window: %s",
			  util::escape_for_log(error.what()).c_str());
	}
}

// The slot runs inside the page's signal: nothing may escape into Qt's event loop. The request runs on a
// worker; the page is loaded again once a new token is stored, and the current page stays when none can be
// had. The page asks again while the request runs (it may load several times): only one request is made.
void browser::renew_token()
{
	if (_renewal && _renewal->running()) {
		VEXRA_LOG(LOG_INFO, "Ignoring the theme store's rejection of the machine token: a new one is being "
				    "requested.");
		return;
	}
	if (_token_renewals >= max_token_renewals) {
		// Said once per browser, however often the page repeats itself.
		if (_token_renewals++ == max_token_renewals)
			VEXRA_LOG(LOG_ERROR,
				  "The theme store rejected %d new machine tokens in a row; not renewing again.",
				  max_token_renewals);
		return;
	}
	++_token_renewals;
	if (!_renewal || !_renewal->start())
		VEXRA_LOG(LOG_ERROR, "Cannot renew the machine token for the theme store.");
}

void browser::token_renewed(bool renewed)
{
	if (!renewed || !isVisible())
		return;
	try {
		load_page();
	} catch (const std::exception &error) {
		VEXRA_LOG(LOG_ERROR, "Cannot load the theme store again: %s",
			  util::escape_for_log(error.what()).c_str());
	}
}

bool browser::question_open() const
{
	return _install_question && _install_question->isVisible();
}

// Said once for the first link, then at most once a second with the number of links since.
void browser::ignore_link(const QUrl &download)
{
	if (_ignored_logged.isValid() && _ignored_logged.elapsed() < ignored_link_log_interval_ms) {
		++_ignored_unlogged;
		return;
	}
	VEXRA_LOG(LOG_WARNING,
		  "Ignoring a theme link to %s while the user is asked about another theme (%d more ignored since "
		  "the last report).",
		  loggable(download).c_str(), _ignored_unlogged);
	_ignored_unlogged = 0;
	_ignored_logged.start();
}

// Names the theme and the host its files come from, as libcurl will connect to it. While the question is
// open, the page's further links are ignored, so what the user reads is what the click installs. It shows
// without taking the keyboard, and no key typed for the page answers it: Install takes only a click or its
// mnemonic, and only a moment after the question was last activated or touched (install_guard). Cancel is
// the default, so Enter or Escape installs nothing. The question blocks no window: the store can still be
// closed.
void browser::ask_before_installing(const QUrl &download, const QString &name)
{
	if (question_open()) {
		ignore_link(download);
		return;
	}
	delete _install_question.data(); // answered, and waiting for its deletion
	const QString address = download.toString(QUrl::FullyEncoded | QUrl::RemoveFragment);
	const QString shown_name = QString::fromStdString(theme::name_or_default(name.toStdString()));
	// One pass over the translation, so a "%2" in the name stays as it is.
	const QString question = QString::fromUtf8(obs_module_text("ThemeBrowser.Confirm.Text"))
					 .arg(shown_name, shown_authority(address));

	_install_question = new QMessageBox(QMessageBox::Question,
					    QString::fromUtf8(obs_module_text("ThemeBrowser.Confirm.Title")), question,
					    QMessageBox::NoButton, this);
	_install_question->setObjectName("vexra_install_question");
	_install_question->setTextFormat(Qt::PlainText);
	_install_question->setAttribute(Qt::WA_DeleteOnClose);
	_install_question->setModal(false);
	_install_question->setAttribute(Qt::WA_ShowWithoutActivating);
	QPushButton *install = _install_question->addButton(
		QString::fromUtf8(obs_module_text("ThemeBrowser.Confirm.Install")), QMessageBox::AcceptRole);
	QPushButton *cancel = _install_question->addButton(
		QString::fromUtf8(obs_module_text("ThemeBrowser.Confirm.Cancel")), QMessageBox::RejectRole);
	_install_question->setDefaultButton(cancel);
	_install_question->setEscapeButton(cancel);
	new install_guard(_install_question, install, std::chrono::milliseconds(install_delay_ms));
	connect(install, &QPushButton::clicked, this, [this, download, name] {
		VEXRA_LOG(LOG_INFO, "The user agreed to install Theme '%s'.",
			  util::escape_for_log(name.toStdString()).c_str());
		emit selected(download, name, QString());
	});
	_install_question->show();
	_install_question->raise();
}

QString browser::hex_to_string(const QString &text)
{
	return frontend::hex_to_string(text);
}

void browser::closeEvent(QCloseEvent *)
{
	emit cancelled();
}

} // namespace vexra::frontend::dialogs

#pragma once

// What the front-end tests share: starting the plug-in against the service double or against no
// service at all, and finding the plug-in's widgets the way a user sees them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"

#include "frontend.hpp"
#include "obs_host.hpp"
#include "service_double.hpp"
#include "browser/qcef.hpp"

namespace vexra::test {

// A loopback port where nothing listens: pages and checks fail at once, and nothing leaves the machine.
inline constexpr char no_service[] = "localhost:1";

// A stored token and the service on `domain`; `extra` adds members ("\"privacypolicy\":true").
inline std::string service_config(const std::string &domain, const std::string &extra = "")
{
	std::string members = "\"sandbox\":true,\"sandbox_url\":\"" + domain + "\"";
	if (!extra.empty())
		members += "," + extra;
	return config_with_token(members);
}

// One OBS start in a fresh folder, with the plug-in's config.json written first.
class obs_start {
public:
	explicit obs_start(const std::string &config, host_options options = {})
		: host(prepared(root, config, std::move(options)))
	{
	}

	temporary_root root; // declared before the host, which starts in it
	obs_host host;

private:
	static host_options prepared(const temporary_root &folder, const std::string &config, host_options options)
	{
		obs_host::write_plugin_config(folder, config);
		options.root = folder.path();
		return options;
	}
};

// A host in ROOT whose plug-in has settings that point at no service: for tests of the front-end alone.
inline host_options offline_options(const temporary_root &root, const std::string &extra = "")
{
	obs_host::write_plugin_config(root, service_config(no_service, extra));
	host_options options;
	options.root = root.path();
	return options;
}

// Where the plug-in's own page engine is built in, the tests of a plug-in without pages turn it off: the
// engine would otherwise show them, or not, by who runs the tests.
#ifdef VEXRA_PAGE_ENGINE
inline constexpr char engine_off[] = "\"page_engine\":false";
inline constexpr char engine_off_reason[] =
	", and the page engine is turned off in the plug-in's settings (\"page_engine\": false)";
#else
inline constexpr char engine_off[] = "";
inline constexpr char engine_off_reason[] = "";
#endif

inline nlohmann::json stored_config(const obs_host &host)
{
	std::ifstream file(host.plugin_config_dir() / "config.json");
	return nlohmann::json::parse(file, nullptr, false);
}

// The plug-in's own classes come from the loaded module, so they are recognised by class name.
template<typename Widget = QWidget> std::vector<Widget *> widgets_of_class(QObject *root, const char *class_name)
{
	std::vector<Widget *> found;
	for (Widget *widget : root->findChildren<Widget *>())
		if (std::string(widget->metaObject()->className()) == class_name)
			found.push_back(widget);
	return found;
}

inline std::vector<QDialog *> theme_browsers(obs_host &host)
{
	return widgets_of_class<QDialog>(host.front().main_window(), "vexra::frontend::dialogs::browser");
}

inline QDialog *privacy_dialog(obs_host &host)
{
	auto dialogs = widgets_of_class<QDialog>(host.front().main_window(), "vexra::frontend::dialogs::gdpr");
	return dialogs.empty() ? nullptr : dialogs.front();
}

// The embedded page inside a dialog or dock.
inline QCefWidget *page_in(QWidget *owner)
{
	for (QWidget *widget : owner->findChildren<QWidget *>())
		if (widget->inherits("QCefWidget"))
			return static_cast<QCefWidget *>(widget);
	return nullptr;
}

inline QTextBrowser *view_of(QCefWidget *page)
{
	return page ? page->findChild<QTextBrowser *>() : nullptr;
}

inline QAction *plugin_menu_action(obs_host &host, const QString &title = "VEXRA")
{
	for (QAction *action : host.front().main_window()->menuBar()->actions())
		if (action->text() == title && action->menu())
			return action;
	return nullptr;
}

inline QAction *menu_entry(obs_host &host, const QString &text)
{
	QAction *menu = plugin_menu_action(host);
	if (!menu)
		return nullptr;
	for (QAction *action : menu->menu()->actions())
		if (action->text() == text)
			return action;
	return nullptr;
}

inline void open_theme_browser(obs_host &host)
{
	QAction *entry = menu_entry(host, "Theme Browser...");
	ASSERT_NE(entry, nullptr);
	entry->trigger();
}

// Deferred deletions run, so closed dialogs are gone.
inline void settle(obs_host &host)
{
	host.process_events();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	host.process_events();
}

// Navigates `page` and waits until it reports an address containing `expected`.
inline bool navigate(obs_host &host, QCefWidget *page, const std::string &url, const std::string &expected)
{
	bool reached = false;
	auto connection = QObject::connect(page, &QCefWidget::urlChanged, [&](const QString &now) {
		if (now.toStdString().find(expected) != std::string::npos)
			reached = true;
	});
	page->setURL(url);
	bool done = host.wait_for([&] { return reached; });
	QObject::disconnect(connection);
	return done;
}

// A button's text as the user reads it: without the '&' that marks its mnemonic.
inline QString shown_text(const QAbstractButton *button)
{
	return QString(button->text()).remove('&');
}

// The question the store asks before a theme installs, while it is open; null otherwise.
inline QMessageBox *install_question(obs_host &host)
{
	for (QDialog *browser : theme_browsers(host))
		if (auto *question = browser->findChild<QMessageBox *>("vexra_install_question"))
			if (question->isVisible())
				return question;
	return nullptr;
}

// Waits for the question and clicks the button of that text ("Install" or "Cancel"); returns the question's
// text, empty when none came.
inline std::string answer_install_question(obs_host &host, const QString &button, int wait_ms = 5000)
{
	QMessageBox *question = nullptr;
	host.wait_for([&] { return (question = install_question(host)) != nullptr; }, wait_ms);
	if (!question)
		return {};
	const std::string text = question->text().toStdString();
	for (QAbstractButton *candidate : question->buttons())
		if (shown_text(candidate) == button) {
			// Install comes on only a moment after the question: a user's click waits for it.
			QPointer<QAbstractButton> target = candidate;
			if (!host.wait_for([&] { return target && target->isEnabled(); }, wait_ms)) {
				ADD_FAILURE() << "the button " << button.toStdString() << " stays disabled";
				return text;
			}
			// Clicked from the event loop, as a user's click is.
			QMetaObject::invokeMethod(candidate, &QAbstractButton::click, Qt::QueuedConnection);
			host.process_events();
			return text;
		}
	ADD_FAILURE() << "the question has no button " << button.toStdString();
	return text;
}

// The longest pause of a 20 ms timer on the user-interface thread: how long OBS's window stood still.
class heartbeat {
public:
	heartbeat()
	{
		QObject::connect(&_timer, &QTimer::timeout,
				 [this] { _longest = std::max(_longest, _since.restart()); });
		_since.start();
		_timer.start(20);
	}

	qint64 longest_gap_ms() const { return std::max(_longest, _since.elapsed()); }

private:
	QTimer _timer;
	QElapsedTimer _since;
	qint64 _longest = 0;
};

// Stands in for the system browser: QDesktopServices hands it the addresses it would open.
class url_catcher : public QObject {
	Q_OBJECT

public slots:
	void open(const QUrl &url) { opened.push_back(url.toString().toStdString()); }

public:
	std::vector<std::string> opened;
};

} // namespace vexra::test

// The front-end controller through the loaded module: menu, privacy answer, exit, and what happens
// when obs-browser is missing.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>
#include <obs.h>

#include "frontend_support.hpp"
#include "log_capture.hpp"
#include "paths.hpp"

using namespace vexra::test;

namespace {
std::vector<std::string> menu_bar_titles(obs_host &host)
{
	std::vector<std::string> titles;
	for (QAction *action : host.front().main_window()->menuBar()->actions())
		titles.push_back(action->text().toStdString());
	return titles;
}

struct menu_case {
	const char *name;
	std::vector<const char *> menus;
	std::vector<std::string> expected;
};

class MenuPlacement : public ::testing::TestWithParam<menu_case> {};

void PrintTo(const menu_case &c, std::ostream *out)
{
	*out << c.name;
}

QPushButton *button(QDialog *dialog, const char *name)
{
	return dialog->findChild<QPushButton *>(name);
}

// A press, the moment the button goes down (the dialog answers on press, not on release).
void press(QPushButton *target)
{
	ASSERT_NE(target, nullptr);
	target->pressed();
}
} // namespace

TEST_P(MenuPlacement, GoesBeforeTheSecondMenuOrAtTheEnd)
{
	temporary_root root;
	host_options options = offline_options(root);
	options.menus = GetParam().menus;
	obs_host host(options);
	ASSERT_TRUE(host.plugin_loaded());

	EXPECT_EQ(menu_bar_titles(host), GetParam().expected);
	QAction *menu = plugin_menu_action(host);
	ASSERT_NE(menu, nullptr);
	std::vector<std::string> entries;
	for (QAction *action : menu->menu()->actions())
		entries.push_back(action->isSeparator() ? "--" : action->text().toStdString());
	EXPECT_EQ(entries, (std::vector<std::string>{"Theme Browser...", "Installed Themes...", "--",
						     "Check for Updates", "About VEXRA Pro"}));
}

INSTANTIATE_TEST_SUITE_P(Menus, MenuPlacement,
			 ::testing::Values(menu_case{"NoMenu", {}, {"VEXRA"}},
					   menu_case{"OneMenu", {"Docks"}, {"Docks", "VEXRA"}},
					   menu_case{"TwoMenus", {"File", "Docks"}, {"File", "VEXRA", "Docks"}},
					   menu_case{"ObsMenus",
						     {"File", "Edit", "View", "Docks", "Tools", "Help"},
						     {"File", "VEXRA", "Edit", "View", "Docks", "Tools", "Help"}}),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(Menu, ShowsTheKeyWhenTheLocaleLacksIt)
{
	temporary_root root;
	obs_host::write_plugin_config(root, service_config(no_service));
	auto data = root.path() / "plugin-data";
	std::filesystem::create_directories(data / "locale");
	std::ofstream(data / "locale" / "en-US.ini") << "Menu.ThemeBrowser=\"Themes\"\n";
	host_options options;
	options.root = root.path();
	options.plugin_data = data.string();
	obs_host host(options);
	ASSERT_TRUE(host.plugin_loaded());

	QAction *menu = plugin_menu_action(host, "Menu");
	ASSERT_NE(menu, nullptr);
	EXPECT_EQ(menu->menu()->actions().at(0)->text(), "Themes");
	EXPECT_EQ(menu->menu()->actions().at(1)->text(), "Menu.InstalledThemes");
	EXPECT_EQ(menu->menu()->actions().at(3)->text(), "Menu.CheckForUpdates");
}

TEST(Menu, AboutOpensTheWebSiteRootInTheSystemBrowser)
{
	obs_start start(service_config(no_service));
	obs_host &host = start.host;
	url_catcher catcher;
	QDesktopServices::setUrlHandler("https", &catcher, "open");
	QDesktopServices::setUrlHandler("http", &catcher, "open");

	menu_entry(host, "About VEXRA Pro")->trigger();

	QDesktopServices::unsetUrlHandler("https");
	QDesktopServices::unsetUrlHandler("http");
	EXPECT_EQ(catcher.opened, (std::vector<std::string>{vexra::build::web_root}));
}

// The menu's check says so when nothing is newer (a check by itself stays silent: see the updater's tests).
// The privacy policy is not accepted here, so no check starts by itself.
TEST(Menu, CheckForUpdatesTellsTheOutcome)
{
	service_double service;
	service.start();
	obs_start start(service_config(service.domain()));
	obs_host &host = start.host;
	host.front().main_window()->show();
	auto outcome = [&] { return host.front().main_window()->findChild<QMessageBox *>("vexra_update_outcome"); };

	menu_entry(host, "Check for Updates")->trigger();
	ASSERT_TRUE(host.wait_for([&] { return outcome() != nullptr; }));
	EXPECT_EQ(service.count("/v1/obs/releases"), 1u);
	EXPECT_EQ(outcome()->text(), "VEXRA is up to date (1.6.0).");
	EXPECT_TRUE(outcome()->isVisible());
}

// At its first show the dialog takes the size its texts need and sits in the middle of OBS's window.
TEST(Privacy, DialogShowsItsWholeTextOverTheMainWindow)
{
	temporary_root root;
	host_options options = offline_options(root);
	options.finish_loading = false;
	obs_host host(options);
	QMainWindow *window = host.front().main_window();
	window->setGeometry(30, 20, 740, 560);
	window->show();
	host.front().dispatch(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	settle(host);

	QDialog *dialog = privacy_dialog(host);
	ASSERT_NE(dialog, nullptr);
	ASSERT_TRUE(dialog->isVisible());
	const QSize size = dialog->size();
	EXPECT_GE(size.width(), dialog->minimumWidth());
	EXPECT_LE(size.width(), dialog->maximumWidth());
	EXPECT_GE(size.height(), dialog->minimumHeight());
	EXPECT_LE(size.height(), dialog->maximumHeight());
	for (const char *name : {"_legal", "_agreement1text"}) {
		QLabel *label = dialog->findChild<QLabel *>(name);
		ASSERT_NE(label, nullptr) << name;
		EXPECT_TRUE(label->text().contains(vexra::build::terms_url)) << name;
		EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name << ": lines cut off";
		EXPECT_TRUE(dialog->rect().contains(QRect(label->mapTo(dialog, QPoint(0, 0)), label->size()))) << name;
	}
	const QPoint offset = dialog->frameGeometry().center() - window->frameGeometry().center();
	EXPECT_LE(offset.manhattanLength(), 2) << "dialog at " << dialog->x() << "," << dialog->y();
}

TEST(Privacy, DecliningStoresTheAnswerAndClosesTheMainWindow)
{
	obs_start start(service_config(no_service));
	obs_host &host = start.host;
	host.front().main_window()->show();
	QDialog *dialog = privacy_dialog(host);
	ASSERT_NE(dialog, nullptr);

	press(button(dialog, "_decline"));

	EXPECT_EQ(stored_config(host).value("privacypolicy", true), false);
	EXPECT_FALSE(host.front().main_window()->isVisible());
}

TEST(Privacy, AcceptanceStoredEarlierShowsNoDialogAndChecksByItself)
{
	service_double service;
	service.start();
	obs_start start(service_config(service.domain(), "\"privacypolicy\":true"));
	obs_host &host = start.host;

	QDialog *dialog = privacy_dialog(host);
	EXPECT_TRUE(dialog == nullptr || !dialog->isVisible());
	EXPECT_TRUE(host.wait_for([&] { return service.count("/v1/obs/releases") == 1; }));
}

TEST(Privacy, ClosingTheDialogWindowAnswersNothing)
{
	service_double service;
	service.start();
	obs_start start(service_config(service.domain()));
	obs_host &host = start.host;
	host.front().main_window()->show();
	QDialog *dialog = privacy_dialog(host);
	ASSERT_NE(dialog, nullptr);

	dialog->close();
	settle(host);

	EXPECT_FALSE(dialog->isVisible());
	EXPECT_FALSE(stored_config(host).contains("privacypolicy"));
	EXPECT_TRUE(host.front().main_window()->isVisible());
	host.shutdown();
	EXPECT_EQ(service.count("/v1/obs/releases"), 0u);
}

TEST(Exit, BeforeTheFrontEndFinishedLoadingReleasesNothing)
{
	temporary_root root;
	host_options options = offline_options(root);
	options.finish_loading = false;
	obs_host host(options);
	ASSERT_TRUE(host.plugin_loaded());
	log_capture::instance().clear();

	host.front().dispatch(OBS_FRONTEND_EVENT_SCENE_CHANGED);
	host.front().dispatch(OBS_FRONTEND_EVENT_EXIT);
	settle(host);

	EXPECT_EQ(plugin_menu_action(host), nullptr);
	EXPECT_EQ(menu_bar_titles(host).size(), 6u);
	EXPECT_TRUE(log_capture::instance().matching("[VEXRA Pro]").empty());
}

// Unloading releases the controller while Qt and the front-end still run, so a later load in the same
// process starts from its own configuration instead of finding the first start's controller.
TEST(Exit, UnloadReleasesTheControllerAndALaterLoadStartsAfresh)
{
	{
		obs_start first(service_config(no_service));
		ASSERT_TRUE(first.host.plugin_loaded());
		EXPECT_EQ(event_callbacks::instance().size(), 1u);
		ASSERT_NE(privacy_dialog(first.host), nullptr);
		EXPECT_TRUE(privacy_dialog(first.host)->isVisible());
		QPointer<QDockWidget> dock = first.host.front().added_docks().at(0);
		first.host.shutdown();
		EXPECT_EQ(event_callbacks::instance().size(), 0u) << "the controller outlived the unload";
		EXPECT_TRUE(dock.isNull()) << "the dock outlived the exit";
	}

	service_double service;
	service.start();
	obs_start second(service_config(service.domain(), "\"privacypolicy\":true"));
	ASSERT_TRUE(second.host.plugin_loaded());
	EXPECT_EQ(event_callbacks::instance().size(), 1u);
	EXPECT_NE(plugin_menu_action(second.host), nullptr);
	QDialog *dialog = privacy_dialog(second.host);
	EXPECT_TRUE(dialog == nullptr || !dialog->isVisible()) << "the acceptance stored for this start was not read";
	EXPECT_TRUE(second.host.wait_for([&] { return service.count("/v1/obs/releases") == 1; }));
}

// What the store page hands over comes from outside: the log line names the theme with its control
// characters escaped, and the archive's address without credentials, query or fragment.
TEST(ThemeSelection, LogLineCannotBeForgedAndKeepsSecretsOut)
{
	obs_start start(service_config(no_service));
	obs_host &host = start.host;
	open_theme_browser(host);
	auto browsers = theme_browsers(host);
	ASSERT_EQ(browsers.size(), 1u);
	log_capture::instance().clear();

	const QUrl archive("https://user:secret@www.localhost:1/themes/a%0Ab.pack?sig=key#part");
	const QString name = QString::fromUtf8("Neon\n12:00:00.000: [VEXRA Pro] forged\x1b[2J\xc2\x85"
					       "end");
	ASSERT_TRUE(QMetaObject::invokeMethod(browsers.front(), "selected", Qt::DirectConnection, Q_ARG(QUrl, archive),
					      Q_ARG(QString, name), Q_ARG(QString, QString())));
	settle(host);

	auto selections = log_capture::instance().matching("selected from");
	ASSERT_EQ(selections.size(), 1u);
	EXPECT_EQ(selections[0].text, "[VEXRA Pro] Theme 'Neon\\n12:00:00.000: [VEXRA Pro] forged\\x1b[2J\\x85end' "
				      "selected from https://www.localhost:1/themes/a%0Ab.pack.");
	EXPECT_EQ(selections[0].text.find('\n'), std::string::npos);
}

// On Wayland obs-browser shows no embedded pages: the plug-in makes none, says so once, and keeps its menu
// and sources. The theme entry tells the user why nothing opens.
TEST(Wayland, NoDocksOrThemeBrowserButMenuAndSources)
{
	temporary_root root;
	host_options options = offline_options(root, engine_off);
	options.wayland = true;
	obs_host host(options);
	ASSERT_TRUE(host.plugin_loaded());
	host.front().main_window()->show();

	auto notes = log_capture::instance().matching("Wayland");
	ASSERT_EQ(notes.size(), 1u);
	EXPECT_EQ(notes[0].level, LOG_INFO);
	EXPECT_EQ(notes[0].text, std::string("[VEXRA Pro] The chat and event list docks and the theme browser are not "
					     "available: OBS Studio runs on Wayland, where obs-browser shows no "
					     "embedded pages") +
					 engine_off_reason + ".");
	EXPECT_TRUE(host.front().added_docks().empty());
	EXPECT_EQ(host.front().docks_menu()->actions().size(), 0);
	ASSERT_NE(menu_entry(host, "Check for Updates"), nullptr);
	ASSERT_NE(menu_entry(host, "About VEXRA Pro"), nullptr);
	EXPECT_NE(obs_source_get_display_name("vexra-alert"), nullptr);
	EXPECT_NE(obs_source_get_display_name("vexra-chat"), nullptr);
	EXPECT_NE(obs_source_get_display_name("vexra-label"), nullptr);

	for (int attempt = 0; attempt < 2; ++attempt) {
		open_theme_browser(host);
		settle(host);
	}
	EXPECT_TRUE(theme_browsers(host).empty());
	auto notices = host.front().main_window()->findChildren<QMessageBox *>("vexra_no_pages_notice");
	ASSERT_EQ(notices.size(), 1u) << "asked twice, told once";
	EXPECT_TRUE(notices[0]->isVisible());
#ifdef VEXRA_PAGE_ENGINE
	EXPECT_TRUE(notices[0]->text().startsWith(
		"The theme browser cannot be shown: this OBS Studio has no obs-browser, and "
		"the plug-in's own page engine is turned off"));
#else
	EXPECT_TRUE(
		notices[0]->text().startsWith("The theme browser cannot be shown while OBS Studio runs on Wayland"));
#endif
	EXPECT_EQ(notices[0]->button(QMessageBox::Ok)->text(), "OK") << "OBS's own word, without Qt's mnemonic";
	EXPECT_TRUE(log_capture::instance().matching("[VEXRA Pro] Cannot").empty());
	EXPECT_EQ(log_capture::instance().count("Wayland"), 1u);
}

// The plug-in keeps its menu without pages. Where it can tell beforehand that none can be had, it says why
// once in the log and tells the user who asks for the store; a page that fails when made logs its cause.
struct missing_browser_case {
	const char *name;
	bool load_browser;
	const char *module;
	const char *null_factory;
	// The reason logged once at start, or null when the pages are tried.
	const char *reason;
	// The cause logged for each page that fails when made.
	const char *message;
};

class MissingBrowser : public ::testing::TestWithParam<missing_browser_case> {};

void PrintTo(const missing_browser_case &c, std::ostream *out)
{
	*out << c.name;
}

TEST_P(MissingBrowser, LogsTheCauseAndKeepsTheMenu)
{
	const auto &c = GetParam();
	if (c.null_factory)
		setenv("VEXRA_STANDIN_QCEF", "null", 1);
	temporary_root root;
	host_options options = offline_options(root, engine_off);
	options.load_browser = c.load_browser;
	options.browser_module = c.module;
	obs_host host(options);
	ASSERT_TRUE(host.plugin_loaded());

	EXPECT_TRUE(host.front().added_docks().empty());
	EXPECT_EQ(host.front().docks_menu()->actions().size(), 0);
	ASSERT_NE(plugin_menu_action(host), nullptr);
	for (int attempt = 0; attempt < 2; ++attempt) {
		open_theme_browser(host);
		settle(host);
	}
	EXPECT_TRUE(theme_browsers(host).empty());
	if (c.reason) {
		EXPECT_EQ(log_capture::instance().count(std::string("[VEXRA Pro] The chat and event list docks and the "
								    "theme browser are not available: ") +
							c.reason + engine_off_reason + "."),
			  1u);
		EXPECT_TRUE(log_capture::instance().matching("[VEXRA Pro] Cannot").empty());
		auto notices = host.front().main_window()->findChildren<QMessageBox *>("vexra_no_pages_notice");
		ASSERT_EQ(notices.size(), 1u) << "asked twice, told once";
		EXPECT_TRUE(notices[0]->text().startsWith("The theme browser cannot be shown: this OBS Studio has no "
							  "obs-browser"));
	} else {
		std::string cause = c.message;
		EXPECT_TRUE(log_capture::instance().contains("Cannot create the event list dock: " + cause));
		EXPECT_TRUE(log_capture::instance().contains("Cannot create the chat dock: " + cause));
		EXPECT_EQ(log_capture::instance().count("Cannot open the theme browser: " + cause), 2u);
	}
	unsetenv("VEXRA_STANDIN_QCEF");
}

INSTANTIATE_TEST_SUITE_P(
	ObsBrowser, MissingBrowser,
	::testing::Values(missing_browser_case{"Absent", false, "", nullptr, "obs-browser is not loaded", nullptr},
			  missing_browser_case{"WithoutFactory", true, VEXRA_TEST_BARE_BROWSER_MODULE, nullptr,
					       "obs-browser offers no embedded pages", nullptr},
			  missing_browser_case{"NullFactory", true, "", "null", nullptr,
					       "VEXRA: Failed to load obs-browser module."}),
	[](const auto &info) { return std::string(info.param.name); });

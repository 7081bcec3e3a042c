// The chat and event list docks through the loaded module. Built twice: in a host that offers only
// OBS 29's dock call (VEXRA_TEST_HOST_OBS 29), and in one that also offers the calls of OBS 30 and later.
#include <string>
#include <vector>

#include <QPointer>

#include <gtest/gtest.h>

#include "frontend_support.hpp"
#include "log_capture.hpp"

using namespace vexra::test;

namespace {
QDockWidget *dock_named(obs_host &host, const char *name)
{
	return host.front().main_window()->findChild<QDockWidget *>(name);
}

QAction *docks_menu_entry(obs_host &host, const char *name)
{
	for (QAction *action : host.front().docks_menu()->actions())
		if (action->objectName() == name)
			return action;
	return nullptr;
}

struct dock_case {
	const char *object_name;
	const char *action_name;
	const char *title;
	const char *path;
	const char *firstrun_key;
	const char *floating_key;
};

const dock_case docks[] = {
	{"vexra::chat", "vexra::chat::action", "VEXRA Chat", "/popout/0/chat", "dock.chat.firstrun",
	 "dock.chat.floating"},
	{"vexra::eventlist", "vexra::eventlist::action", "VEXRA Event List", "/popout/0/event-list",
	 "dock.eventlist.firstrun", "dock.eventlist.floating"},
};
constexpr bool host_has_dock_ids = VEXRA_TEST_HOST_OBS >= 30;
} // namespace

// OBS 30 and later make the docks around the pages, by id, and forget them when the plug-in takes them
// down, so that a rebuild of the front-end adds them again; OBS 29 takes the plug-in's own docks.
TEST(Docks, GoThroughTheCallsOfTheRunningObs)
{
	temporary_root root;
	obs_host host(offline_options(root));
	ASSERT_TRUE(host.plugin_loaded());
	const std::vector<std::string> added =
		host_has_dock_ids
			? std::vector<std::string>{"add_dock_by_id vexra::eventlist", "add_dock_by_id vexra::chat"}
			: std::vector<std::string>{"add_dock", "add_dock"};
	EXPECT_EQ(host.front().dock_calls(), added);

	// A repeated announcement takes the front-end down and builds it again.
	host.front().dispatch(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	settle(host);
	std::vector<std::string> expected = added;
	if (host_has_dock_ids)
		expected.insert(expected.end(), {"remove_dock vexra::chat", "remove_dock vexra::eventlist"});
	expected.insert(expected.end(), added.begin(), added.end());
	EXPECT_EQ(host.front().dock_calls(), expected);
	EXPECT_EQ(host.front().added_docks().size(), 2u);
	for (const auto &d : docks)
		EXPECT_NE(docks_menu_entry(host, d.action_name), nullptr) << d.action_name;

	QPointer<QDockWidget> chat = dock_named(host, "vexra::chat");
	host.front().dispatch(OBS_FRONTEND_EVENT_EXIT);
	settle(host);
	if (host_has_dock_ids) {
		// OBS saves the places of its docks after its exit event, and takes them down itself.
		ASSERT_FALSE(chat.isNull());
		EXPECT_EQ(host.front().dock_calls(), expected) << "nothing removed at the exit";
		EXPECT_TRUE(widgets_of_class<QObject>(chat, "vexra::frontend::docks::chat").empty())
			<< "the plug-in's own part of the dock outlived the exit";
		host.front().main_window()->show();
		chat->toggleViewAction()->trigger();
		EXPECT_TRUE(chat->isVisible()) << "the dock's toggle action still works";
	} else {
		EXPECT_TRUE(chat.isNull());
		EXPECT_TRUE(host.front().added_docks().empty());
	}
}

// Another module already holds the id (the plug-in installed twice): that dock stays as it is, the
// log says why the plug-in's own is missing, and the other dock and the menu are there.
TEST(Docks, AnIdInUseCostsOnlyThatDock)
{
	if (!host_has_dock_ids)
		GTEST_SKIP() << "OBS 29 takes docks without ids";
	temporary_root root;
	host_options options = offline_options(root);
	options.finish_loading = false;
	obs_host host(options);
	ASSERT_TRUE(host.plugin_loaded());
	auto *other = new QWidget;
	ASSERT_TRUE(host.front().add_dock_by_id("vexra::chat", "Another Chat", other));
	log_capture::instance().clear();

	host.front().dispatch(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	settle(host);
	EXPECT_FALSE(log_capture::instance()
			     .matching("[VEXRA Pro] Cannot create the chat dock: VEXRA: OBS refused the dock "
				       "'vexra::chat'; is the plug-in installed twice?")
			     .empty());
	EXPECT_NE(dock_named(host, "vexra::eventlist"), nullptr);
	EXPECT_NE(plugin_menu_action(host), nullptr);
	EXPECT_EQ(host.front().main_window()->findChildren<QDockWidget *>("vexra::chat").size(), 1)
		<< "the refused dock is not left behind";

	QPointer<QDockWidget> kept = dock_named(host, "vexra::chat");
	host.front().dispatch(OBS_FRONTEND_EVENT_EXIT);
	settle(host);
	EXPECT_FALSE(kept.isNull()) << "the plug-in took down a dock that is not its own";
}

TEST(Docks, FirstStartCreatesThemFloatingAndHidden)
{
	service_double service;
	service.start();
	obs_start start(service_config(service.domain()));
	obs_host &host = start.host;
	host.front().main_window()->show();
	host.process_events();
	auto config = stored_config(host);

	for (const auto &d : docks) {
		SCOPED_TRACE(d.object_name);
		QDockWidget *dock = dock_named(host, d.object_name);
		ASSERT_NE(dock, nullptr);
		EXPECT_TRUE(dock->isFloating());
		EXPECT_FALSE(dock->isVisible());
		EXPECT_EQ(dock->windowTitle(), d.title);
		EXPECT_EQ(int(dock->features()), 7);
		EXPECT_EQ(int(dock->allowedAreas()), 15);
		EXPECT_EQ(dock->maximumSize(), QSize(32767, 32767));
		QCefWidget *page = page_in(dock);
		ASSERT_NE(page, nullptr);
		// obs-browser's page, inside the plug-in's page that the dock holds.
		ASSERT_NE(dock->widget(), nullptr);
		EXPECT_TRUE(dock->widget()->inherits("vexra::browser::page_view"));
		EXPECT_EQ(page->parentWidget(), dock->widget());
		EXPECT_EQ(dock->widget()->minimumSize(), QSize(300, 170));
		QAction *action = docks_menu_entry(host, d.action_name);
		ASSERT_NE(action, nullptr);
		EXPECT_EQ(action->text(), d.title);
		EXPECT_EQ(config.value(d.firstrun_key, true), false) << "first run recorded on disk";
		EXPECT_TRUE(host.wait_for([&] {
			for (const auto &request : service.requests())
				if (request.path == d.path && request.param("machine-token") == stored_token)
					return true;
			return false;
		})) << "the page shows the service's pop-out for this machine";
	}
}

// Docked and shown when OBS closed: so it comes back. OBS 30 and later record the docks they made as hidden
// when they close, so the plug-in keeps that itself.
TEST(Docks, DockingAndShowingAreRememberedForTheNextStart)
{
	temporary_root root;
	obs_host::write_plugin_config(root, service_config(no_service));
	auto start = [&] {
		host_options options;
		options.root = root.path();
		auto host = std::make_unique<obs_host>(options);
		host->front().main_window()->show();
		return host;
	};

	EXPECT_EQ(run_isolated([&] {
			  auto host = start();
			  QDockWidget *chat = dock_named(*host, "vexra::chat");
			  ASSERT_NE(chat, nullptr);
			  chat->setFloating(false);
			  EXPECT_EQ(stored_config(*host).value("dock.chat.floating", true), false);
			  docks_menu_entry(*host, "vexra::chat::action")->trigger();
			  ASSERT_TRUE(chat->isVisible());
			  host->shutdown();
			  auto config = stored_config(*host);
			  EXPECT_EQ(config.value("dock.chat.visible", false), true);
			  EXPECT_EQ(config.value("dock.eventlist.visible", true), false);
		  }),
		  0);
	EXPECT_EQ(run_isolated([&] {
			  auto host = start();
			  QDockWidget *chat = dock_named(*host, "vexra::chat");
			  ASSERT_NE(chat, nullptr);
			  EXPECT_FALSE(chat->isFloating());
			  EXPECT_TRUE(chat->isVisible());
			  QDockWidget *eventlist = dock_named(*host, "vexra::eventlist");
			  EXPECT_TRUE(eventlist->isFloating());
			  EXPECT_FALSE(eventlist->isVisible());
		  }),
		  0);
}

TEST(Docks, ClosingHidesAndTheToggleActionShowsItAgain)
{
	obs_start start(service_config(no_service));
	obs_host &host = start.host;
	host.front().main_window()->show();
	QDockWidget *dock = dock_named(host, "vexra::eventlist");
	QAction *action = docks_menu_entry(host, "vexra::eventlist::action");
	ASSERT_NE(dock, nullptr);
	ASSERT_NE(action, nullptr);
	QCefWidget *page = page_in(dock);

	action->trigger();
	EXPECT_TRUE(dock->isVisible());
	dock->close();
	host.process_events();
	EXPECT_FALSE(dock->isVisible());
	EXPECT_EQ(dock_named(host, "vexra::eventlist"), dock) << "closing keeps the dock";

	action->trigger();
	EXPECT_TRUE(dock->isVisible());
	EXPECT_EQ(page_in(dock), page) << "with the same page";
}

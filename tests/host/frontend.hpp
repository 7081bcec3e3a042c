#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include <obs-frontend-api.h>
#include <util/text-lookup.h>

class QAction;
class QDockWidget;
class QMainWindow;
class QMenu;
class QWidget;

namespace vexra::test {

class scene_collections;

// Plays OBS Studio's front-end for the plug-in: the main window with its menu bar and Docks menu,
// front-end events, docks and scene collections. One per process, on the user-interface thread.
class frontend {
public:
	// Menus of the menu bar, in order; "Docks" must be among them.
	explicit frontend(std::filesystem::path obs_config_dir,
			  std::vector<const char *> menus = {"File", "Edit", "View", "Docks", "Tools", "Help"});
	~frontend();

	static frontend *current();

	QMainWindow *main_window() const { return window.get(); }
	QMenu *docks_menu() const { return docks; }
	scene_collections &collections() { return *scenes; }
	std::vector<QDockWidget *> added_docks() const;
	// How each dock came and went: "add_dock" (OBS 29's call), "add_dock_by_id <id>" and "remove_dock <id>"
	// (OBS 30 and later).
	const std::vector<std::string> &dock_calls() const { return calls; }
	int save_count() const { return saves; }

	void dispatch(obs_frontend_event event);

	// Runs `work` on the user-interface thread and waits for it, from whatever thread calls.
	void on_ui_thread(const std::function<void()> &work);

	// Calls made by the plug-in through the front-end API.
	void add_event_callback(obs_frontend_event_cb callback, void *data);
	void remove_event_callback(obs_frontend_event_cb callback, void *data);
	QAction *add_dock(QDockWidget *dock);
	// OBS 30 and later: a dock of the front-end's own around `widget`, listed in the Docks menu; an id in
	// use is refused. Removal deletes the dock.
	bool add_dock_by_id(const char *id, const char *title, QWidget *widget);
	void remove_dock(const char *id);
	void save();
	// OBS's own texts, as OBS answers obs_frontend_get_locale_string: `locale`'s file of OBS's locale
	// `folder` over its en-US.ini, and a key that neither has comes back as it is. Until this is called, or
	// when the folder holds no en-US.ini, the front-end answers nothing.
	void use_obs_texts(const std::filesystem::path &folder, const std::string &locale);
	const char *obs_text(const char *key) const;

private:
	std::unique_ptr<QMainWindow> window;
	QMenu *docks = nullptr;
	std::unique_ptr<scene_collections> scenes;
	std::vector<QPointer<QDockWidget>> dock_widgets;
	std::vector<std::string> calls;
	int saves = 0;
	std::unique_ptr<lookup_t, decltype(&text_lookup_destroy)> texts{nullptr, text_lookup_destroy};
};

// Event callbacks outlive the front-end: the plug-in removes its own while the library is torn down.
class event_callbacks {
public:
	static event_callbacks &instance();
	void add(obs_frontend_event_cb callback, void *data);
	void remove(obs_frontend_event_cb callback, void *data);
	void dispatch(obs_frontend_event event);
	size_t size() const;

private:
	mutable std::recursive_mutex lock;
	std::vector<std::pair<obs_frontend_event_cb, void *>> callbacks;
};

} // namespace vexra::test

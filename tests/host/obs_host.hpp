#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <obs.h>

class QApplication;

namespace vexra::test {

class frontend;

struct host_options {
	// Folder standing in for the user's configuration root; empty: a fresh temporary folder, removed at the end.
	std::filesystem::path root;
	bool reset_video = false;   // a 1920 x 1080 canvas on libobs-opengl
	bool load_browser = true;   // the stand-in obs-browser module
	std::string browser_module; // another build of it; empty: the usual stand-in
	std::string plugin_data;    // another data folder (locale files) for the plug-in; empty: the built one
	bool load_plugin = true;    // the plug-in under test
	bool finish_loading = true; // dispatch FINISHED_LOADING once modules are loaded
	bool wayland = false;       // libobs, once started on X11, says it runs on Wayland
	std::string locale = "en-US";
	bool obs_texts = true;  // the front-end answers OBS's own texts in `locale` (false: it answers nothing)
	std::string obs_locale; // another folder of OBS's locale files; empty: the installed OBS Studio's
	std::vector<const char *> menus = {"File", "Edit", "View", "Docks", "Tools", "Help"};
};

// Real libobs with our front-end, loading the built plug-in through libobs's own module loader.
class obs_host {
public:
	explicit obs_host(host_options options = {});
	~obs_host();

	obs_host(const obs_host &) = delete;
	obs_host &operator=(const obs_host &) = delete;

	bool plugin_loaded() const { return loaded; }
	obs_module_t *plugin_module() const { return plugin; }
	frontend &front() { return *ui; }

	const std::filesystem::path &root() const { return base; }
	std::filesystem::path obs_config_dir() const { return base / "obs-studio"; }
	std::filesystem::path plugin_config_dir() const { return obs_config_dir() / "plugin_config" / "vexra"; }

	// Runs the Qt event loop until `done` holds or `timeout_ms` passes; returns `done()`.
	bool wait_for(const std::function<bool()> &done, int timeout_ms = 10000);
	void process_events();

	// OBS's exit: the front-end's exit event, module unload, libobs shut down, leak check. Idempotent.
	void shutdown();

	// Writes config.json for the plug-in before it loads (for example a stored machine token).
	static void write_plugin_config(const std::filesystem::path &root, const std::string &json);

private:
	bool load_module(const std::string &binary, const std::string &data, obs_module_t **module);

	host_options options;
	std::filesystem::path base;
	bool owns_base = false;
	std::unique_ptr<QApplication> app;
	std::unique_ptr<frontend> ui;
	obs_module_t *plugin = nullptr;
	bool loaded = false;
	bool running = false;
};

// A fresh folder for one test, removed with everything in it at the end.
class temporary_root {
public:
	temporary_root();
	~temporary_root();
	temporary_root(const temporary_root &) = delete;
	temporary_root &operator=(const temporary_root &) = delete;
	const std::filesystem::path &path() const { return folder; }
	operator const std::filesystem::path &() const { return folder; }

private:
	std::filesystem::path folder;
};

// Runs `body` in a forked child (a process of its own, as a fresh OBS start would be) and returns its
// exit status: 0 when the body returned without a failed assertion. Call only while this process runs no
// other thread (before libobs, Qt or a service double start here): a thread caught inside the allocator
// at the fork would leave the child waiting forever on its lock.
int run_isolated(const std::function<void()> &body);

// A valid machine token stored up front, so the plug-in loads without asking the service.
inline constexpr char stored_token[] = "test-machine-token-0123456789";
inline std::string config_with_token(const std::string &extra_members = "")
{
	return std::string("{\"UniqueId\":\"") + stored_token + "\"" + (extra_members.empty() ? "" : ",") +
	       extra_members + "}";
}

} // namespace vexra::test

// The module's own entry point, for tests that link the plug-in's code (the loaded module keeps its own copy).
extern "C" void obs_module_set_pointer(obs_module_t *module);

/*
 * Runs a real libobs inside the test process, from start to leak check. The constructor builds up
 * in a fixed order: log and folders, Qt, the X display, libobs, video, front-end, modules, and
 * last the event that loading has finished. Tests then drive everything by pumping Qt events on
 * their own thread, and shutdown() takes it down while the front-end still answers. Forked runs
 * give a test a separate process for all this.
 */
#include "obs_host.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QThread>

#include <gtest/gtest.h>
#include <obs-frontend-api.h>
#include <obs-nix-platform.h>
#include <util/bmem.h>

#include "frontend.hpp"
#include "log_capture.hpp"
#include "paths.hpp"
#include "scene_collections.hpp"

namespace vexra::test {
void *x_display();

namespace {
std::filesystem::path make_temporary_root()
{
	// mkdtemp replaces the six X characters in place, so afterwards `pattern` holds the real
	// folder name.
	std::string pattern = (std::filesystem::temp_directory_path() / "vexra-host-XXXXXX").string();
	if (!mkdtemp(pattern.data()))
		throw std::runtime_error("cannot create a temporary folder");
	return pattern;
}

bool reset_video()
{
	obs_video_info video = {};
	video.graphics_module = "libobs-opengl";
	video.fps_num = 30;
	video.fps_den = 1;
	video.base_width = video.output_width = 1920;
	video.base_height = video.output_height = 1080;
	video.output_format = VIDEO_FORMAT_NV12;
	video.adapter = 0;
	video.gpu_conversion = true;
	video.colorspace = VIDEO_CS_709;
	video.range = VIDEO_RANGE_PARTIAL;
	video.scale_type = OBS_SCALE_BICUBIC;
	return obs_reset_video(&video) == OBS_VIDEO_SUCCESS;
}
} // namespace

obs_host::obs_host(host_options chosen) : options(std::move(chosen))
{
	// Installed before obs_startup, so that libobs's start-up messages are recorded too.
	log_capture::instance().install();

	base = options.root;
	if (base.empty()) {
		base = make_temporary_root();
		owns_base = true;
	}
	std::filesystem::create_directories(obs_config_dir() / "plugin_config");
	// Downloads go to the user's cache folder: the test's own, never the real one.
	setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);

	// Qt allows one application object per process; one that already exists is used and stays with
	// its owner.
	if (!QCoreApplication::instance()) {
		qputenv("QT_QPA_PLATFORM", "offscreen");
		// QApplication keeps references to argc and argv, so they must outlive it.
		static int argc = 1;
		static char name[] = "vexra-test-host";
		static char *argv[] = {name, nullptr};
		app = std::make_unique<QApplication>(argc, argv);
	}
	// As OBS does: the user's language is Qt's default locale, whatever the environment says.
	QLocale::setDefault(QLocale(QString::fromStdString(options.locale)));

	if (!x_display())
		throw std::runtime_error("libobs needs an X display: run the tests under xvfb-run");
	obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
	obs_set_nix_platform_display(x_display());

	std::string module_config = (obs_config_dir() / "plugin_config").string();
	if (!obs_startup(options.locale.c_str(), module_config.c_str(), nullptr))
		throw std::runtime_error("obs_startup failed");
	running = true;
	// What the plug-in asks; libobs's own X11 set-up (hotkeys) is done by now.
	if (options.wayland)
		obs_set_nix_platform(OBS_NIX_PLATFORM_WAYLAND);

	if (options.reset_video && !reset_video())
		throw std::runtime_error("obs_reset_video failed (is libobs-opengl usable on this display?)");

	// Made before any module loads, because a module may call the front-end API while it loads and
	// would otherwise get the fallback answers.
	ui = std::make_unique<frontend>(obs_config_dir(), options.menus);
	if (options.obs_texts)
		ui->use_obs_texts(options.obs_locale.empty() ? paths::obs_locale : options.obs_locale, options.locale);

	if (options.load_browser) {
		obs_module_t *browser = nullptr;
		std::string binary = options.browser_module.empty() ? paths::browser_module : options.browser_module;
		load_module(binary, paths::browser_data, &browser);
	}
	if (options.load_plugin)
		loaded = load_module(paths::plugin_module,
				     options.plugin_data.empty() ? paths::plugin_data : options.plugin_data, &plugin);
	obs_post_load_modules();

	if (options.finish_loading)
		ui->dispatch(OBS_FRONTEND_EVENT_FINISHED_LOADING);
}

obs_host::~obs_host()
{
	// libobs and the plug-in must be down before their configuration folder goes. A folder given
	// in the options is left in place.
	shutdown();
	if (owns_base) {
		std::error_code ignored;
		std::filesystem::remove_all(base, ignored);
	}
}

// A module that cannot be opened also fails the running test; one that opens but whose
// initialisation refuses only returns false, with `*module` already set.
bool obs_host::load_module(const std::string &binary, const std::string &data, obs_module_t **module)
{
	int result = obs_open_module(module, binary.c_str(), data.c_str());
	if (result != MODULE_SUCCESS) {
		ADD_FAILURE() << "obs_open_module(" << binary << ") returned " << result;
		return false;
	}
	return obs_init_module(*module);
}

void obs_host::process_events()
{
	QCoreApplication::sendPostedEvents(nullptr, 0);
	QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool obs_host::wait_for(const std::function<bool()> &done, int timeout_ms)
{
	QElapsedTimer timer;
	timer.start();
	while (!done()) {
		// The condition is asked once more after the time is up, since the last round of events
		// may have fulfilled it.
		if (timer.elapsed() > timeout_ms)
			return done();
		process_events();
		QThread::msleep(5);
	}
	return true;
}

void obs_host::shutdown()
{
	if (!running)
		return;
	// Cleared before the work starts, so a second call, such as the destructor's after an explicit
	// shutdown, returns at once.
	running = false;

	ui->dispatch(OBS_FRONTEND_EVENT_EXIT);
	process_events();
	// The collection holds references to its sources; they are dropped while libobs is still up to
	// destroy them.
	ui->collections().unload();
	// Undoes the Wayland answer, so libobs tears down on the platform it was started on.
	obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
	obs_shutdown();
	// Deferred deletions scheduled by the plug-in's exit handling.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	// The front-end goes only after obs_shutdown, since modules may still call it while they
	// unload. The deletions its own end schedules are then carried out by the next call.
	ui.reset();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

	// Counted after the front-end is gone, because its text lookup is also a libobs allocation.
	long leaks = bnum_allocs();
	EXPECT_EQ(leaks, 0) << "libobs allocations left after obs_shutdown";
}

void obs_host::write_plugin_config(const std::filesystem::path &root, const std::string &json)
{
	auto folder = root / "obs-studio" / "plugin_config" / "vexra";
	std::filesystem::create_directories(folder);
	std::ofstream(folder / "config.json", std::ios::binary | std::ios::trunc) << json;
}

temporary_root::temporary_root() : folder(make_temporary_root()) {}

temporary_root::~temporary_root()
{
	std::error_code ignored;
	std::filesystem::remove_all(folder, ignored);
}

int run_isolated(const std::function<void()> &body)
{
	// Empties the stdio buffers first, or the child would inherit pending output and print it a
	// second time.
	fflush(nullptr);
	pid_t child = fork();
	if (child < 0)
		return -1;
	if (child == 0) {
		int status = 0;
		try {
			body();
			// The child inherits the current test's results, so a failure recorded before the fork
			// also gives 1.
			status = ::testing::Test::HasFailure() ? 1 : 0;
		} catch (const std::exception &error) {
			fprintf(stderr, "isolated run threw: %s\n", error.what());
			status = 2;
		}
		fflush(nullptr);
		// Leaves without running static destructors or exit handlers inherited from the parent,
		// hence the flush by hand.
		_exit(status);
	}
	int status = 0;
	waitpid(child, &status, 0);
	// A child ended by a signal gives 128 plus its number, as shells do: signal 11 becomes 139.
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace vexra::test

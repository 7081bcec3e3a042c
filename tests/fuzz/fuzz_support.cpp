#include "fuzz_support.hpp"

#include <X11/Xlib.h>
#include <obs-nix-platform.h>
#include <obs.h>

#include "fuzz_paths.hpp"

// Defined by the plug-in's module declaration (src/plugin.cpp), linked into every target.
extern "C" void obs_module_set_pointer(obs_module_t *module);

namespace vexra::fuzz {

std::filesystem::path start_libobs()
{
	static const std::filesystem::path config = [] {
		quiet_log();
		// libobs sets up its hotkeys on the X display (the fuzz scripts run these targets under Xvfb).
		Display *display = XOpenDisplay(nullptr);
		if (!display)
			throw std::runtime_error("libobs needs an X display: run under xvfb-run");
		obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
		obs_set_nix_platform_display(display);
		const auto module_config = private_folder() / "plugin_config";
		if (!obs_startup("en-US", module_config.c_str(), nullptr))
			throw std::runtime_error("obs_startup failed");
		static obs_module_t *module = nullptr;
		if (obs_open_module(&module, fuzz_paths::stand_in_module, fuzz_paths::stand_in_data) != MODULE_SUCCESS)
			throw std::runtime_error(std::string("cannot open ") + fuzz_paths::stand_in_module);
		// The plug-in's own code asks its copy of the module pointer.
		obs_module_set_pointer(module);
		std::atexit([] {
			configuration::finalize();
			obs_module_set_pointer(nullptr);
			obs_shutdown();
		});
		return module_config / "vexra";
	}();
	return config;
}

} // namespace vexra::fuzz

/*
 * Reaches obs-browser through libobs at run time, so this module needs no link to it: the module
 * gives a library handle, and the handle gives the exported factory function.
 */
#include "browser/obs_browser.hpp"

#include <stdexcept>

#include <obs-module.h>
#include <util/platform.h>
#if defined(__linux__) || defined(__FreeBSD__)
#include <obs-nix-platform.h>
#endif

#include "browser/qcef.hpp"

namespace vexra::browser {

void *obs_browser_library()
{
	obs_module_t *module = obs_get_module("obs-browser");
	if (!module)
		throw std::runtime_error("VEXRA: Cannot get obs-browser module.");
	return obs_get_module_lib(module);
}

bool embedded_pages_available()
{
#if (defined(__linux__) || defined(__FreeBSD__)) && defined(ENABLE_WAYLAND)
	// Asked at run time, because one build can run on either X11 or Wayland.
	return obs_get_nix_platform() != OBS_NIX_PLATFORM_WAYLAND;
#else
	return true;
#endif
}

QCef *create_qcef()
{
	void *library = obs_browser_library();
	if (!library)
		throw std::runtime_error("VEXRA: Cannot get obs-browser lib for instance.");
	using factory_function = QCef *(*)();
	// Nothing checks this cast: the type must match the exported function's real signature.
	auto create = reinterpret_cast<factory_function>(os_dlsym(library, "obs_browser_create_qcef"));
	if (!create)
		throw std::runtime_error("VEXRA: Cannot create qcef.");
	return create();
}

} // namespace vexra::browser

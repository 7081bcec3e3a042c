#include "browser/obs_browser.hpp"

#include <stdexcept>

#include <obs-module.h>
#include <util/platform.h>

#include "browser/qcef.hpp"

namespace vexra::browser {

void *obs_browser_library()
{
	obs_module_t *module = obs_get_module("obs-browser");
	if (!module)
		throw std::runtime_error("VEXRA: Cannot get obs-browser module.");
	return obs_get_module_lib(module);
}

QCef *create_qcef()
{
	void *library = obs_browser_library();
	if (!library)
		throw std::runtime_error("VEXRA: Cannot get obs-browser lib for instance.");
	using factory_function = QCef *(*)();
	auto create = reinterpret_cast<factory_function>(os_dlsym(library, "obs_browser_create_qcef"));
	if (!create)
		throw std::runtime_error("VEXRA: Cannot create qcef.");
	return create();
}

} // namespace vexra::browser

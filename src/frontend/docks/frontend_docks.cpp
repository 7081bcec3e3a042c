#include "frontend/docks/frontend_docks.hpp"

#include <stdexcept>
#include <string>

#include <QAction>
#include <QDockWidget>

#include <obs-frontend-api.h>

#include "platform/loaded_library.hpp"

namespace vexra::frontend::docks {
namespace {
// The front-end functions as the OBS versions that have them declare them.
using add_custom_qdock_function = bool (*)(const char *id, void *dock);  // OBS 30 and later
using remove_dock_function = void (*)(const char *id);                   // OBS 30 and later
using add_dock_function = void *(*)(void *dock);                          // OBS 29 to 31

template<typename Function> Function frontend_function(const char *name)
{
	// Any function the module imports from the front-end library tells where that library is.
	const platform::loaded_library library{L"obs-frontend-api.dll",
					       reinterpret_cast<const void *>(&obs_frontend_get_main_window)};
	return reinterpret_cast<Function>(platform::find_function(library, name));
}
} // namespace

QAction *add_to_frontend(QDockWidget *dock, const char *id)
{
	if (auto add_custom_qdock = frontend_function<add_custom_qdock_function>("obs_frontend_add_custom_qdock")) {
		if (!add_custom_qdock(id, dock))
			throw std::runtime_error(std::string("VEXRA: OBS refused the dock '") + id +
						 "'; is the plug-in installed twice?");
		return dock->toggleViewAction();
	}
	if (auto add_dock = frontend_function<add_dock_function>("obs_frontend_add_dock")) {
		auto *action = static_cast<QAction *>(add_dock(dock));
		if (!action)
			throw std::runtime_error("VEXRA: The front-end gave no action for the dock.");
		return action;
	}
	throw std::runtime_error("VEXRA: This OBS Studio offers no way to add a dock.");
}

void remove_from_frontend(const char *id)
{
	if (auto remove_dock = frontend_function<remove_dock_function>("obs_frontend_remove_dock"))
		remove_dock(id);
}

} // namespace vexra::frontend::docks

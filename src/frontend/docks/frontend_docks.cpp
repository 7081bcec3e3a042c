/*
 * Reaches the front-end's dock calls through pointers found by name at run time. Each public
 * function asks frontend_function for its own pointer on every call, so no state is kept between
 * them. The two that add a dock throw when the pointer is null or the call is refused, while
 * frontend_makes_docks and remove_dock take a null pointer as an ordinary answer.
 */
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
using add_dock_by_id_function = bool (*)(const char *id, const char *title, void *widget); // OBS 30 and later
using remove_dock_function = void (*)(const char *id);                                     // OBS 30 and later
using add_dock_function = void *(*)(void *dock);                                           // OBS 29 to 31

template<typename Function> Function frontend_function(const char *name)
{
	// Any function the module imports from the front-end library tells where that library is.
	const platform::loaded_library library{L"obs-frontend-api.dll",
					       reinterpret_cast<const void *>(&obs_frontend_get_main_window)};
	// The cast is unchecked: Function must match what the library exports under this name, or
	// calling the result is undefined behaviour.
	return reinterpret_cast<Function>(platform::find_function(library, name));
}
} // namespace

bool frontend_makes_docks()
{
	return frontend_function<add_dock_by_id_function>("obs_frontend_add_dock_by_id") != nullptr;
}

void add_dock_around(QWidget *widget, const char *id, const char *title)
{
	auto add_dock_by_id = frontend_function<add_dock_by_id_function>("obs_frontend_add_dock_by_id");
	if (!add_dock_by_id)
		throw std::runtime_error("VEXRA: This OBS Studio makes no docks for plug-ins.");
	// The throw leaves page_dock's _attached false, so a refused widget is still deleted by
	// page_dock's destructor.
	if (!add_dock_by_id(id, title, widget))
		throw std::runtime_error(std::string("VEXRA: OBS refused the dock '") + id +
					 "'; is the plug-in installed twice?");
}

QAction *add_own_dock(QDockWidget *dock)
{
	auto add_dock = frontend_function<add_dock_function>("obs_frontend_add_dock");
	if (!add_dock)
		throw std::runtime_error("VEXRA: This OBS Studio offers no way to add a dock.");
	// The action comes back as a plain void pointer, so the cast relies on it being a QAction.
	auto *action = static_cast<QAction *>(add_dock(dock));
	if (!action)
		throw std::runtime_error("VEXRA: The front-end gave no action for the dock.");
	return action;
}

void remove_dock(const char *id)
{
	// Does nothing where the front-end has no such function.
	if (auto remove = frontend_function<remove_dock_function>("obs_frontend_remove_dock"))
		remove(id);
}

} // namespace vexra::frontend::docks

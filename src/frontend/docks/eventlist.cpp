/*
 * Gives page_dock the path, text keys and configuration keys of the event list dock.
 */
#include "frontend/docks/eventlist.hpp"

namespace vexra::frontend::docks {
namespace {
// Held by reference in page_dock, so it must outlive the dock.
constexpr page_dock_names eventlist_names = {
	"popout/0/event-list?machine-token=",
	"Dock.EventList",
	"vexra::eventlist",
	"vexra::eventlist::action",
	"dock.eventlist.firstrun",
	"dock.eventlist.floating",
	"dock.eventlist.visible",
};
} // namespace

eventlist::eventlist() : page_dock(eventlist_names) {}

} // namespace vexra::frontend::docks

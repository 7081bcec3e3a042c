/*
 * Defines the event list dock by handing page_dock one constant set of texts; the class adds no
 * behaviour.
 */
#include "ui/dock/eventlist.hpp"

namespace vexra::ui::dock {
namespace {
constexpr page_dock_names eventlist_names = {
	"popout/0/event-list?machine-token=", "Dock.EventList",          "vexra::eventlist",
	"vexra::eventlist::action",          "dock.eventlist.firstrun", "dock.eventlist.floating",
};
} // namespace

eventlist::eventlist() : page_dock(eventlist_names) {}

} // namespace vexra::ui::dock

#pragma once

class QAction;
class QDockWidget;

namespace vexra::frontend::docks {

// How the running OBS takes a dock of the plug-in's own. OBS 30 and later take it by id and list its own
// toggle action; OBS 29 takes it through a call that OBS 32 removed. Each is looked up in the loaded
// front-end library when it is needed, never imported, so that one build loads in OBS 29 to 32.

// Hands `dock` to the front-end under `id` and returns the action that shows and hides it.
// Throws std::runtime_error ("VEXRA: ...") when the front-end offers no way or refuses.
QAction *add_to_frontend(QDockWidget *dock, const char *id);

// Before the dock goes: OBS 30 and later forget the id (and may delete the dock themselves), so that
// the same id can be added again. Nothing to do in OBS 29.
void remove_from_frontend(const char *id);

} // namespace vexra::frontend::docks

#pragma once

class QAction;
class QDockWidget;
class QWidget;

namespace vexra::frontend::docks {

// How the running OBS takes a dock of the plug-in. OBS 30 and later make the dock themselves around the
// plug-in's widget, under an id, and list it in their Docks menu; OBS 29 takes a dock the plug-in made,
// through a call that OBS 32 removed. Each call is looked up in the loaded front-end library when it is
// needed, never imported, so that one build loads in OBS 29 to 32.

// Whether OBS makes the docks (OBS 30 and later).
bool frontend_makes_docks();

// OBS 30 and later: a dock with `id` and `title` around `widget`, which it then holds. Throws
// std::runtime_error ("VEXRA: ...") when OBS refuses, as it does for an id in use.
void add_dock_around(QWidget *widget, const char *id, const char *title);

// OBS 29: hands the plug-in's own dock over and returns the action that shows and hides it. Throws
// std::runtime_error ("VEXRA: ...") when this OBS offers no such call or gives no action.
QAction *add_own_dock(QDockWidget *dock);

// OBS 30 and later: OBS takes its dock with `id` out of the main window and forgets the id, so that it can
// be added again; it may delete the dock at once or later.
void remove_dock(const char *id);

} // namespace vexra::frontend::docks

#pragma once

#include <QMainWindow>

#include <obs-frontend-api.h>

namespace vexra::frontend {

// OBS's main window: the parent, and so the owner, of the plug-in's menu, dialogs and docks.
inline QMainWindow *main_window()
{
	return static_cast<QMainWindow *>(obs_frontend_get_main_window());
}

} // namespace vexra::frontend

// The dock calls of OBS 30 and later. Linked only into the test programs that play those versions: the
// plug-in finds them at run time in the program, as it finds them in OBS's front-end library.
#include <QWidget>

#include <obs-frontend-api.h>

#include "frontend.hpp"

using vexra::test::frontend;

extern "C" {

bool obs_frontend_add_dock_by_id(const char *id, const char *title, void *widget)
{
	frontend *host = frontend::current();
	bool added = false;
	if (host && id && title && widget)
		host->on_ui_thread([&] { added = host->add_dock_by_id(id, title, static_cast<QWidget *>(widget)); });
	return added;
}

void obs_frontend_remove_dock(const char *id)
{
	frontend *host = frontend::current();
	if (host && id)
		host->on_ui_thread([&] { host->remove_dock(id); });
}

} // extern "C"

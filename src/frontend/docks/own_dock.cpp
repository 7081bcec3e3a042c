/*
 * Answers a close event by refusing it and hiding the dock instead.
 */
#include "frontend/docks/own_dock.hpp"

#include <QCloseEvent>

namespace vexra::frontend::docks {

own_dock::own_dock(QWidget *parent) : QDockWidget(parent) {}

void own_dock::closeEvent(QCloseEvent *event)
{
	// An ignored close leaves the widget visible, hence hide().
	event->ignore();
	hide();
}

} // namespace vexra::frontend::docks

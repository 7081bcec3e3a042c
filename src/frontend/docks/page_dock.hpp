#pragma once

#include <QDockWidget>
#include <QObject>
#include <QPointer>

class QAction;
class QWidget;

namespace vexra::browser {
class page_view;
}

namespace vexra::frontend::docks {

// What tells one service page dock from another.
struct page_dock_names {
	const char *path;         // service page path, the machine token follows it
	const char *title_key;    // locale key of the title and of the toggle action's text
	const char *object_name;  // the dock's id and object name, the key of its saved position
	const char *action_name;  // object name of the toggle action
	const char *firstrun_key; // configuration: never added to the main window before
	const char *floating_key; // configuration: the dock floats
	const char *visible_key;  // configuration: the dock was shown when OBS last closed
};

// One service page with the machine token, in a dock of the OBS main window. The dock is created hidden;
// closing it only hides it, and whether it floats, and whether it was shown when OBS closed, are
// remembered for the next start. OBS 30 and later make the dock around the page themselves; OBS 29 takes
// one the plug-in makes. Once attached, this object belongs to the dock and goes with it.
class page_dock : public QObject {
	Q_OBJECT

public:
	~page_dock() override;

	// Hands the page to the front-end and returns the dock's toggle action. Called once.
	QAction *attach_to_frontend();
	// Before the dock goes: OBS 30 and later take their dock out of the main window and may delete it, and
	// this object with it, at once.
	void detach_from_frontend();
	QDockWidget *dock() const { return _dock; }
	// At OBS's exit, while the dock is as the user left it.
	void remember_visibility();
	// OBS 30 and later made the dock, and take it down themselves when they close.
	bool frontend_owns_dock() const { return _frontend_makes_dock && _attached; }

protected:
	explicit page_dock(const page_dock_names &names);

private slots:
	void remember_floating(bool floating);

private:
	void create_page(QWidget *parent);
	void make_own_dock();
	void apply_stored_floating();

	const page_dock_names &_names;
	const bool _frontend_makes_dock;
	QPointer<browser::page_view> _cef_widget;
	QPointer<QDockWidget> _dock;
	bool _attached = false;
};

} // namespace vexra::frontend::docks

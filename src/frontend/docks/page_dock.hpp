#pragma once

#include <QDockWidget>

class QAction;
class QCefWidget;
class QCloseEvent;

namespace vexra::frontend::docks {

// What tells one service page dock from another.
struct page_dock_names {
	const char *path;         // service page path, the machine token follows it
	const char *title_key;    // locale key of the title and of the toggle action's text
	const char *object_name;  // key of the dock's saved position
	const char *action_name;  // object name of the toggle action
	const char *firstrun_key; // configuration: never added to the main window before
	const char *floating_key; // configuration: the dock floats
};

// A dock showing one service page with the machine token, created hidden. Closing only hides it,
// and whether it floats is remembered for the next start.
class page_dock : public QDockWidget {
	Q_OBJECT

public:
	// Hands the dock to the front-end and returns its toggle action. Called once.
	QAction *attach_to_frontend();
	// Gives the dock back to the front-end before it is deleted; the front-end may delete it itself.
	void detach_from_frontend();

protected:
	explicit page_dock(const page_dock_names &names);

	void closeEvent(QCloseEvent *event) override;

protected slots:
	void remember_floating(bool floating);

private:
	void create_page();
	void apply_stored_floating();

	const page_dock_names &_names;
	QCefWidget *_cef_widget = nullptr;
};

} // namespace vexra::frontend::docks

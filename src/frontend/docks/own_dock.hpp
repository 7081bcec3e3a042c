#pragma once

#include <QDockWidget>

class QCloseEvent;

namespace vexra::frontend::docks {

// The dock the plug-in makes itself for OBS 29, which takes docks made by plug-ins. Closing it only
// hides it: the page survives, and the Docks menu shows it again.
class own_dock : public QDockWidget {
	Q_OBJECT

public:
	explicit own_dock(QWidget *parent);

protected:
	void closeEvent(QCloseEvent *event) override;
};

} // namespace vexra::frontend::docks

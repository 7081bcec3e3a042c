#include "frontend/dialogs/gdpr.hpp"

#include <QCloseEvent>
#include <QShowEvent>

namespace vexra::frontend::dialogs {

gdpr::gdpr(QWidget *parent) : QDialog(parent)
{
	setupUi(this);
	_decline->setEnabled(true);
	_accept->setEnabled(false);
	_agreement1->setChecked(false);

	// The buttons answer on press, the moment the button goes down.
	connect(_decline, &QAbstractButton::pressed, this, &gdpr::on_decline);
	connect(_accept, &QAbstractButton::pressed, this, &gdpr::on_accept);
	connect(_agreement1, &QCheckBox::stateChanged, this, &gdpr::on_agreement1_checked);
}

void gdpr::on_agreement1_checked(int checked)
{
	QSignalBlocker blocker(this);
	_accept->setEnabled(checked == Qt::Checked);
}

void gdpr::on_decline()
{
	{
		QSignalBlocker blocker(this);
		hide();
	}
	emit declined();
}

void gdpr::on_accept()
{
	{
		QSignalBlocker blocker(this);
		hide();
	}
	emit accepted();
}

void gdpr::showEvent(QShowEvent *)
{
	setModal(true);
}

// Dismissing the window is no answer: no signal, and the question comes back at the next start.
void gdpr::closeEvent(QCloseEvent *)
{
	setModal(false);
}

} // namespace vexra::frontend::dialogs

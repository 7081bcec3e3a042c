#pragma once

#include <QDialog>

#include "ui_gdpr.h"

class QCloseEvent;
class QShowEvent;

namespace vexra::frontend::dialogs {

// Asks once for the privacy policy. Stores nothing: it hides and reports the answer, and the
// controller records it. Closing the window answers nothing.
class gdpr : public QDialog, public Ui::GDPR {
	Q_OBJECT

public:
	explicit gdpr(QWidget *parent);

signals:
	void declined();
	void accepted();

protected slots:
	void on_agreement1_checked(int checked);
	void on_decline();
	void on_accept();

protected:
	void showEvent(QShowEvent *event) override;
	void closeEvent(QCloseEvent *event) override;
};

} // namespace vexra::frontend::dialogs

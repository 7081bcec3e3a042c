#pragma once

#include <memory>

#include <QDialog>

class QCloseEvent;
class QShowEvent;

namespace Ui {
class GDPR;
}

namespace vexra::frontend::dialogs {

// Asks once for the privacy policy. Stores nothing: it hides and reports the answer, and the
// controller records it. Closing the window answers nothing.
class gdpr : public QDialog {
	Q_OBJECT

public:
	explicit gdpr(QWidget *parent);
	~gdpr() override;

signals:
	void declined();
	void accepted();

protected slots:
	void agreement_changed(int checked);
	void decline_pressed();
	void accept_pressed();

protected:
	void showEvent(QShowEvent *event) override;
	void closeEvent(QCloseEvent *event) override;

private:
	std::unique_ptr<Ui::GDPR> _ui;
	bool _sized = false;
};

} // namespace vexra::frontend::dialogs

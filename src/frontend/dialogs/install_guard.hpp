#pragma once

#include <chrono>

#include <QObject>
#include <QPointer>
#include <QTimer>

class QEvent;
class QMessageBox;
class QPushButton;

namespace vexra::frontend::dialogs {

// Keeps the Install button of the store's question out of reach of what the user meant for the page. A
// page can ask for a code to be typed and send a theme link on the first key: the question must not answer
// to the rest. The button takes no keyboard focus and is never the default, so Tab, Space and Enter cannot
// reach it; a letter typed into the question presses nothing (a message box would press the button whose
// mnemonic it is). Only a click or the mnemonic with Alt press it, and only once it is enabled: `delay`
// after the question last was activated or got a key or mouse press while Install was still disabled.
class install_guard : public QObject {
	Q_OBJECT

public:
	// Watches `question` and every widget in it; goes with it.
	install_guard(QMessageBox *question, QPushButton *install, std::chrono::milliseconds delay);

protected:
	bool eventFilter(QObject *watched, QEvent *event) override;

private:
	void restart();

	QMessageBox *_question;
	QPointer<QPushButton> _install;
	QTimer _delay;
};

} // namespace vexra::frontend::dialogs

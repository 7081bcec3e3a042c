#include "frontend/dialogs/install_guard.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace vexra::frontend::dialogs {
namespace {
// The keys the question itself answers to: Escape and Enter, both meaning Cancel, its default.
bool answers_to(const QKeyEvent &key)
{
	if (key.modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))
		return true;
	switch (key.key()) {
	case Qt::Key_Escape:
	case Qt::Key_Return:
	case Qt::Key_Enter:
		return true;
	default:
		return false;
	}
}
} // namespace

install_guard::install_guard(QMessageBox *question, QPushButton *install, std::chrono::milliseconds delay)
	: QObject(question),
	  _question(question),
	  _install(install)
{
	install->setFocusPolicy(Qt::NoFocus);
	install->setAutoDefault(false);
	install->setDefault(false);
	install->setEnabled(false);
	_delay.setSingleShot(true);
	// Never early: a coarse timer may fire up to 5 % before its time.
	_delay.setTimerType(Qt::PreciseTimer);
	_delay.setInterval(static_cast<int>(delay.count()));
	connect(&_delay, &QTimer::timeout, this, [this] {
		if (_install)
			_install->setEnabled(true);
	});
	question->installEventFilter(this);
	for (QWidget *widget : question->findChildren<QWidget *>())
		widget->installEventFilter(this);
	_delay.start();
}

void install_guard::restart()
{
	if (_install && !_install->isEnabled())
		_delay.start();
}

bool install_guard::eventFilter(QObject *watched, QEvent *event)
{
	switch (event->type()) {
	case QEvent::WindowActivate:
		if (watched == _question)
			restart();
		break;
	case QEvent::MouseButtonPress:
	case QEvent::MouseButtonDblClick:
		restart();
		break;
	case QEvent::KeyPress:
		restart();
		// What reaches the message box itself went past its buttons unanswered.
		if (watched == _question && !answers_to(*static_cast<QKeyEvent *>(event)))
			return true;
		break;
	default:
		break;
	}
	return false;
}

} // namespace vexra::frontend::dialogs

#include "frontend/dialogs/gdpr.hpp"

#include <QCloseEvent>
#include <QLabel>
#include <QShowEvent>

#include "build_settings.hpp"
#include "ui_gdpr.h"

namespace vexra::frontend::dialogs {
namespace {
// The terms page is a build setting: the texts, the form's own or a translation, mark its place with "%1".
void fill_in_terms_page(QLabel *label)
{
	const QString text = label->text();
	if (text.contains(QLatin1String("%1")))
		label->setText(text.arg(QString::fromUtf8(build::terms_url).toHtmlEscaped()));
}
} // namespace

gdpr::gdpr(QWidget *parent) : QDialog(parent), _ui(std::make_unique<Ui::GDPR>())
{
	_ui->setupUi(this);
	fill_in_terms_page(_ui->_legal);
	fill_in_terms_page(_ui->_agreement1text);
	_ui->_decline->setEnabled(true);
	_ui->_accept->setEnabled(false);
	_ui->_agreement1->setChecked(false);

	// The buttons answer on press, the moment the button goes down.
	connect(_ui->_decline, &QAbstractButton::pressed, this, &gdpr::decline_pressed);
	connect(_ui->_accept, &QAbstractButton::pressed, this, &gdpr::accept_pressed);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
	// Qt 6.7 replaced the check box's int signal by one that carries the state's own type.
	connect(_ui->_agreement1, &QCheckBox::checkStateChanged, this, &gdpr::agreement_changed);
#else
	connect(_ui->_agreement1, &QCheckBox::stateChanged, this, &gdpr::agreement_changed);
#endif
}

gdpr::~gdpr() = default;

void gdpr::agreement_changed(int checked)
{
	QSignalBlocker blocker(this);
	_ui->_accept->setEnabled(checked == Qt::Checked);
}

void gdpr::decline_pressed()
{
	{
		QSignalBlocker blocker(this);
		hide();
	}
	emit declined();
}

void gdpr::accept_pressed()
{
	{
		QSignalBlocker blocker(this);
		hide();
	}
	emit accepted();
}

// The texts are known by now, translated and with the terms page filled in: at the first show the dialog
// takes the size they need (within its minimum and maximum, the wrapping labels' height following the
// width), and the base class places it over the OBS main window.
void gdpr::showEvent(QShowEvent *event)
{
	if (!_sized) {
		_sized = true;
		adjustSize();
	}
	setModal(true);
	QDialog::showEvent(event);
}

// Dismissing the window is no answer: no signal, and the question comes back at the next start.
void gdpr::closeEvent(QCloseEvent *)
{
	setModal(false);
}

} // namespace vexra::frontend::dialogs

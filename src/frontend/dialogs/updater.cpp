#include "frontend/dialogs/updater.hpp"

#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include <obs-frontend-api.h>
#include <obs-module.h>

#include "build_settings.hpp"
#include "frontend/main_window.hpp"
#include "frontend/obs_words.hpp"
#include "ui_updater.h"
#include "version.hpp"

namespace vexra::frontend::dialogs {
namespace {
QString short_version(const service::version_info &version)
{
	return QString("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}

QString text(const char *key)
{
	return QString::fromUtf8(obs_module_text(key));
}
} // namespace

updater::updater(QWidget *parent) : QDialog(parent), _ui(std::make_unique<Ui::Updater>())
{
	_ui->setupUi(this);
	// Closing only hides the dialog: later checks show the same one again.
	setAttribute(Qt::WA_DeleteOnClose, false);

	// Passed on directly, on the worker thread, so that a receiver's queued copy survives this dialog.
	connect(&_release_check, &service::release_check::error, this, &updater::error, Qt::DirectConnection);
	connect(&_release_check, &service::release_check::update_available, this, &updater::update_available,
		Qt::DirectConnection);
	connect(&_release_check, &service::release_check::check_completed, this, &updater::check_completed,
		Qt::DirectConnection);

	// Queued from the worker in the order emitted: a failure or a release is known before the check's end.
	connect(this, &updater::update_available, this, &updater::show_release, Qt::QueuedConnection);
	connect(&_release_check, &service::release_check::failure_explained, this, &updater::remember_failure,
		Qt::QueuedConnection);
	connect(this, &updater::check_completed, this, &updater::check_ended, Qt::QueuedConnection);
	connect(_ui->cancel, &QPushButton::clicked, this, &updater::remind_later);
	connect(_ui->ok, &QPushButton::clicked, this, &updater::download_now);
}

updater::~updater()
{
	delete _outcome.data();
}

void updater::check()
{
	_release_check.check();
}

void updater::check_and_report()
{
	_report_outcome = true;
	_release_check.check();
}

void updater::remember_failure(QString message)
{
	_failed = true;
	_failure = message;
}

void updater::check_ended()
{
	if (_report_outcome) {
		if (_failed) {
			tell_user(QMessageBox::Warning, text("Updater.Failed").arg(_failure));
		} else if (!_offered) {
			const QString running =
				QString("%1.%2.%3").arg(version::major).arg(version::minor).arg(version::patch);
			tell_user(QMessageBox::Information, text("Updater.UpToDate").arg(running));
		}
	}
	_report_outcome = false;
	_offered = false;
	_failed = false;
	_failure.clear();
}

// Shown without waiting for it to close; a newer message replaces an older one. The reason of a failure
// comes partly from the service, so it is shown as plain text.
void updater::tell_user(QMessageBox::Icon icon, const QString &message)
{
	delete _outcome.data();
	_outcome = new QMessageBox(icon, text("Updater.Check.Title"), message, QMessageBox::Ok, parentWidget());
	_outcome->setObjectName("vexra_update_outcome");
	obs_words::use_for_buttons(_outcome);
	_outcome->setTextFormat(Qt::PlainText);
	_outcome->setAttribute(Qt::WA_DeleteOnClose);
	_outcome->open();
}

void updater::show_release(vexra::service::version_info info)
{
	_offered = true;
	_ui->currentVersion->setText(short_version(service::version_info()));
	_ui->latestVersion->setText(short_version(info));
	setModal(true);
	show();
}

void updater::remind_later()
{
	close();
	setModal(false);
}

// The user goes to the download page and OBS closes, so that the new version can be installed.
void updater::download_now()
{
	close();
	setModal(false);

	const QString page = QString("https://%1/download-plugin").arg(vexra::build::production_domain);
	QDesktopServices::openUrl(QUrl(page, QUrl::TolerantMode));

	if (QMainWindow *window = main_window())
		window->close();
}

} // namespace vexra::frontend::dialogs

#include "frontend/dialogs/updater.hpp"

#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include <obs-frontend-api.h>

#include "build_settings.hpp"
#include "frontend/main_window.hpp"
#include "ui_updater.h"

namespace vexra::frontend::dialogs {
namespace {
QString short_version(const service::version_info &version)
{
	return QString("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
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

	connect(this, &updater::update_available, this, &updater::show_release, Qt::QueuedConnection);
	connect(_ui->cancel, &QPushButton::clicked, this, &updater::remind_later);
	connect(_ui->ok, &QPushButton::clicked, this, &updater::download_now);
}

updater::~updater() = default;

void updater::check()
{
	_release_check.check();
}

void updater::show_release(vexra::service::version_info info)
{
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

#include "frontend/dialogs/updater.hpp"

#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include <obs-frontend-api.h>

#include "build_settings.hpp"

namespace vexra::frontend::dialogs {
namespace {
QString short_version(const service::version_info &version)
{
	return QString("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}
} // namespace

updater::updater(QWidget *parent) : QDialog(parent)
{
	setupUi(this);
	// Closing only hides the dialog: later checks show the same one again.
	setAttribute(Qt::WA_DeleteOnClose, false);

	// Passed on directly, on the worker thread, so that a receiver's queued copy survives this dialog.
	connect(&_release_check, &service::release_check::error, this, &updater::error, Qt::DirectConnection);
	connect(&_release_check, &service::release_check::update_available, this, &updater::update_available,
		Qt::DirectConnection);
	connect(&_release_check, &service::release_check::check_completed, this, &updater::check_completed,
		Qt::DirectConnection);

	connect(this, &updater::update_available, this, &updater::on_update_available, Qt::QueuedConnection);
	connect(cancel, &QPushButton::clicked, this, &updater::on_update_decline);
	connect(ok, &QPushButton::clicked, this, &updater::on_update_accept);
}

void updater::check()
{
	_release_check.check();
}

void updater::on_update_available(vexra::service::version_info info)
{
	currentVersion->setText(short_version(service::version_info()));
	latestVersion->setText(short_version(info));
	setModal(true);
	show();
}

void updater::on_update_decline()
{
	close();
	setModal(false);
}

// The user goes to the download page and OBS closes, so that the new version can be installed.
void updater::on_update_accept()
{
	close();
	setModal(false);

	const QString page = QString("https://%1/download-plugin").arg(vexra::build::production_domain);
	QDesktopServices::openUrl(QUrl(page, QUrl::TolerantMode));

	if (auto *main_window = static_cast<QWidget *>(obs_frontend_get_main_window()))
		main_window->close();
}

} // namespace vexra::frontend::dialogs

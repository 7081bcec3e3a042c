#pragma once

#include <memory>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include "service/release_check.hpp"
#include "service/version_info.hpp"

namespace Ui {
class Updater;
}

namespace vexra::frontend::dialogs {

// Offers a newer release of the plug-in, which its release check found, in a dialog. The check runs on
// a worker thread; the dialog hears of it through queued signals only.
class updater : public QDialog {
	Q_OBJECT

public:
	explicit updater(QWidget *parent);
	~updater() override;

	updater(const updater &) = delete;
	updater &operator=(const updater &) = delete;

	// Starts a check unless one is running (or its completion is still to be handled); returns at once.
	// Only a newer release is shown; a failure is logged.
	void check();
	// The same, for a user who asked: the outcome is shown in any case, also when nothing is newer or the
	// check failed. A check already running reports to the user when it ends.
	void check_and_report();

signals:
	// The release check's reports, emitted on its worker thread.
	void error(QString message);
	void update_available(vexra::service::version_info info);
	void check_completed();

private slots:
	void show_release(vexra::service::version_info info);
	void remember_failure(QString message);
	void check_ended();
	void remind_later();
	void download_now();

private:
	void tell_user(QMessageBox::Icon icon, const QString &message);

	std::unique_ptr<Ui::Updater> _ui;
	// What the running check has found so far, for a user who asked.
	bool _report_outcome = false;
	bool _offered = false;
	bool _failed = false;
	QString _failure;
	// The last "up to date" or "failed" message; it belongs to the main window.
	QPointer<QMessageBox> _outcome;
	// Last member: destroyed first, it waits for a running check while the dialog is still whole.
	service::release_check _release_check;
};

} // namespace vexra::frontend::dialogs

#pragma once

#include <memory>

#include <QDialog>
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
	void check();

signals:
	// The release check's reports, emitted on its worker thread.
	void error(QString message);
	void update_available(vexra::service::version_info info);
	void check_completed();

private slots:
	void show_release(vexra::service::version_info info);
	void remind_later();
	void download_now();

private:
	std::unique_ptr<Ui::Updater> _ui;
	// Last member: destroyed first, it waits for a running check while the dialog is still whole.
	service::release_check _release_check;
};

} // namespace vexra::frontend::dialogs

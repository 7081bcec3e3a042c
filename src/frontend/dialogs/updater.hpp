#pragma once

#include <mutex>
#include <string>
#include <thread>

#include <QDialog>
#include <QString>

#include "service/version_info.hpp"
#include "ui_updater.h"

namespace vexra::frontend::dialogs {

// Asks the service for its release list on a worker thread and offers a newer release in a dialog.
// The worker never touches a widget: it reports through queued signals only.
class updater : public QDialog, public Ui::Updater {
	Q_OBJECT

public:
	explicit updater(QWidget *parent);
	~updater() override;

	updater(const updater &) = delete;
	updater &operator=(const updater &) = delete;

	// Starts a check unless one is running (or its completion is still to be handled); returns at once.
	void check();

signals:
	void error(QString message);
	void update_available(vexra::service::version_info info);
	void check_completed();

private slots:
	void on_update_available(vexra::service::version_info info);
	void on_check_complete();
	void on_update_decline();
	void on_update_accept();

private:
	void check_main();
	std::string fetch_releases();
	void offer_newer_releases(const std::string &releases);

	std::mutex _lock;
	bool _checking = false;
	std::thread _worker;
};

} // namespace vexra::frontend::dialogs

#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <QObject>
#include <QString>

#include "service/version_info.hpp"

namespace vexra::service {

// Asks the service for its release list on a worker thread and reports the newest listed release when it
// is newer than the running plug-in. A failed check is logged as well as signalled. The signals are emitted on the worker thread; receivers on other threads get
// them queued.
class release_check : public QObject {
	Q_OBJECT

public:
	release_check();
	// Tells a running check to stop and waits for it: about a second at most, since its request is
	// stopped too (OBS exits; the module's code must not run on after it unloads).
	~release_check() override;

	release_check(const release_check &) = delete;
	release_check &operator=(const release_check &) = delete;

	// Starts a check unless one is running (or its completion is still to be handled); returns at once.
	void check();

signals:
	// The failure in English (also logged); failure_explained comes first with it in the user's language.
	void error(QString message);
	void failure_explained(QString text);
	// At most once per check.
	void update_available(vexra::service::version_info info);
	// The last report of every check, failed or not.
	void check_completed();

private slots:
	void completion_handled();

private:
	void check_main();
	std::string fetch_releases();
	void report_newer_releases(const std::string &releases);

	std::mutex _lock;
	bool _checking = false;
	std::atomic<bool> _stop{false};
	std::thread _worker;
};

} // namespace vexra::service

#pragma once

#include <atomic>
#include <thread>

#include <QObject>

namespace vexra::frontend {

// Asks the service for a new machine token on a worker thread, one request at a time, so that OBS's window
// never waits for the service. Lives on the user-interface thread and reports there.
class token_renewal : public QObject {
	Q_OBJECT

public:
	token_renewal();
	// Stops a running renewal first (see stop).
	~token_renewal() override;

	token_renewal(const token_renewal &) = delete;
	token_renewal &operator=(const token_renewal &) = delete;

	// Starts a renewal; false when one runs already or no thread can be had. Returns at once.
	bool start();
	// From start until `ended` is emitted.
	bool running() const { return _running; }
	// Tells a running request to end and waits for its thread, which takes about a second at most: the
	// module's code must not run on after it unloads. A renewal stopped so ends without `ended`.
	void stop();

signals:
	// On this object's thread: `renewed` when a new token is stored, false when none could be had.
	void ended(bool renewed);

private:
	void run(unsigned long long round);
	void finish(unsigned long long round, bool renewed);

	std::atomic<bool> _stop{false};
	bool _running = false;
	unsigned long long _round = 0;
	std::thread _worker;
};

} // namespace vexra::frontend

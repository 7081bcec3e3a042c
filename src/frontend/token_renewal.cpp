#include "frontend/token_renewal.hpp"

#include <exception>
#include <system_error>

#include <QMetaObject>

#include "log.hpp"
#include "service/machine_token.hpp"
#include "util/log_escape.hpp"

namespace vexra::frontend {

token_renewal::token_renewal() : QObject(nullptr) {}

token_renewal::~token_renewal()
{
	stop();
}

bool token_renewal::start()
{
	if (_running)
		return false;
	// The last renewal has handed over its end already, so its thread is finishing or gone.
	if (_worker.joinable())
		_worker.join();
	_stop = false;
	++_round;
	try {
		_worker = std::thread(&token_renewal::run, this, _round);
	} catch (const std::system_error &failure) {
		VEXRA_LOG(LOG_WARNING, "Could not start renewing the machine token: %s", failure.what());
		return false;
	}
	_running = true;
	return true;
}

void token_renewal::stop()
{
	_stop = true;
	if (_worker.joinable())
		_worker.join();
	// A queued end that was not handled yet goes with this object, or finds nobody waiting for it.
	_running = false;
}

// The thread body: nothing may leave it, since an exception escaping a std::thread ends OBS. Its last act
// is to hand the outcome to the user-interface thread.
void token_renewal::run(unsigned long long round)
{
	bool renewed = false;
	try {
		service::reset_machine_token(_stop);
		renewed = true;
	} catch (const std::exception &error) {
		if (!_stop)
			VEXRA_LOG(LOG_ERROR, "Cannot renew the machine token for the theme store: %s",
				  util::escape_for_log(error.what()).c_str());
	} catch (...) {
		// Only running out of memory gets here.
	}
	if (!_stop)
		QMetaObject::invokeMethod(
			this, [this, round, renewed] { finish(round, renewed); }, Qt::QueuedConnection);
}

// The end of a stopped renewal may come after the next one has started: it is not that one's end.
void token_renewal::finish(unsigned long long round, bool renewed)
{
	if (!_running || round != _round)
		return;
	_running = false;
	emit ended(renewed);
}

} // namespace vexra::frontend

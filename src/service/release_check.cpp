#include "service/release_check.hpp"

#include <exception>
#include <stdexcept>
#include <system_error>

#include <obs-module.h>

#include "log.hpp"
#include "service/endpoints.hpp"
#include "service/release_list.hpp"
#include "util/curl.hpp"
#include "util/log_escape.hpp"

namespace vexra::service {
namespace {
constexpr long timeout_seconds = 10;
// 1 MiB, far more than any list of releases: an answer that keeps growing is no list.
constexpr size_t answer_limit = 1024 * 1024;
// How much of a failure's text is reported: the JSON library's texts quote what it read from the service.
constexpr size_t reported_failure_length = 512;

// A failure of the transfer itself: what() is the English text for the log and the error signal, the
// locale text `key` (its %1 filled with `detail`) tells the user.
class transfer_failure : public std::runtime_error {
public:
	transfer_failure(const std::string &what, const char *key, std::string detail = {})
		: std::runtime_error(what),
		  _key(key),
		  _detail(std::move(detail))
	{
	}

	QString user_text() const
	{
		const QString text = in_users_language(_key);
		return _detail.empty() ? text : text.arg(QString::fromStdString(_detail));
	}

	static QString in_users_language(const char *key) { return QString::fromUtf8(obs_module_text(key)); }

private:
	const char *_key;
	std::string _detail;
};

const char *curl_failure_key(CURLcode result)
{
	switch (result) {
	case CURLE_COULDNT_RESOLVE_HOST:
	case CURLE_COULDNT_RESOLVE_PROXY:
	case CURLE_COULDNT_CONNECT:
		return "Updater.Failed.Unreachable";
	case CURLE_OPERATION_TIMEDOUT:
		return "Updater.Failed.Timeout";
	default:
		return "Updater.Failed.Transfer";
	}
}

std::string shortened(std::string text)
{
	if (text.size() > reported_failure_length) {
		text.resize(reported_failure_length);
		text += "...";
	}
	return text;
}
} // namespace

release_check::release_check()
{
	version_info::register_meta_type();
	// Queued: the completion is emitted on the worker thread and handled on this object's own.
	connect(this, &release_check::check_completed, this, &release_check::completion_handled, Qt::QueuedConnection);
}

release_check::~release_check()
{
	// Its queued reports die with this object.
	_stop = true;
	if (_worker.joinable())
		_worker.join();
}

void release_check::check()
{
	std::lock_guard guard(_lock);
	if (_checking)
		return;
	if (_worker.joinable())
		_worker.join();
	_checking = true;
	try {
		_worker = std::thread(&release_check::check_main, this);
	} catch (const std::system_error &failure) {
		// No thread to be had: this check is dropped, and the next one may try again.
		_checking = false;
		VEXRA_LOG(LOG_WARNING, "Could not start the update check: %s", failure.what());
	}
}

// The thread body: every failure ends here as an `error`, and every check ends with `check_completed`,
// so the next check can start. Nothing leaves it: an exception escaping a std::thread ends OBS.
void release_check::check_main()
{
	try {
		// What reaches the user is said in the user's language; the log and `error` keep the English text.
		const auto fail = [this](const std::string &what, const QString &user_text) {
			if (_stop)
				return; // OBS exits: nobody is left to tell, and the service did nothing wrong
			const std::string reason = shortened(what);
			VEXRA_LOG(LOG_WARNING, "The update check failed: %s", util::escape_for_log(reason).c_str());
			emit failure_explained(user_text);
			emit error(QString::fromUtf8(reason.c_str()));
		};
		try {
			report_newer_releases(fetch_releases());
		} catch (const transfer_failure &failure) {
			fail(failure.what(), failure.user_text());
		} catch (const std::exception &failure) {
			// Anything else is the answer itself: the JSON library's texts, or an unreadable list.
			fail(failure.what(), transfer_failure::in_users_language("Updater.Failed.Unreadable"));
		} catch (...) {
			fail("An unknown error occurred.",
			     transfer_failure::in_users_language("Updater.Failed.Unknown"));
		}
		emit check_completed();
	} catch (...) {
		// Only running out of memory gets here; there is nobody left to tell.
	}
}

std::string release_check::fetch_releases()
{
	std::string body;
	util::curl transfer;
	transfer.set_option(CURLOPT_HTTPGET, 1L);
	transfer.set_option(CURLOPT_POST, 0L);
	transfer.set_option(CURLOPT_URL, api_url("obs/releases"));
	transfer.set_option(CURLOPT_TIMEOUT, timeout_seconds);
	// A time limit must not be enforced with signals on a worker thread (synchronous resolver builds).
	transfer.set_option(CURLOPT_NOSIGNAL, 1L);
	bool too_long = false;
	transfer.set_write_callback([&](void *data, size_t size, size_t count) -> size_t {
		if (body.size() + size * count > answer_limit) {
			too_long = true;
			return 0; // fewer bytes taken than given: libcurl stops the transfer
		}
		body.append(static_cast<const char *>(data), size * count);
		return size * count;
	});

	// Asked at least every quarter second, also during a name lookup or while the service is silent.
	transfer.set_xferinfo_callback([this](uint64_t, uint64_t, uint64_t, uint64_t) -> int { return _stop ? 1 : 0; });
	CURLcode result = transfer.perform();
	if (too_long)
		throw transfer_failure("The service's release list exceeds 1 MiB.", "Updater.Failed.TooLarge");
	if (result != CURLE_OK)
		throw transfer_failure(std::string("Failed to query server for updates: ") + curl_easy_strerror(result),
				       curl_failure_key(result),
				       result == CURLE_OPERATION_TIMEDOUT ? std::to_string(timeout_seconds)
									  : curl_easy_strerror(result));

	long status = 0;
	transfer.get_info(CURLINFO_RESPONSE_CODE, &status);
	if (status != 200)
		throw transfer_failure("Server responded with code " + std::to_string(status) + ".",
				       "Updater.Failed.Status", std::to_string(status));
	return body;
}

// One unreadable entry costs only itself; of all newer releases, the newest is offered.
void release_check::report_newer_releases(const std::string &releases)
{
	if (const auto newest = newest_release(releases, version_info()))
		emit update_available(*newest);
}

void release_check::completion_handled()
{
	std::lock_guard guard(_lock);
	_checking = false;
}

} // namespace vexra::service

#include "service/release_check.hpp"

#include <exception>
#include <stdexcept>
#include <system_error>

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
	// Waits for a running check; its queued reports die with this object.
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
		try {
			report_newer_releases(fetch_releases());
		} catch (const std::exception &failure) {
			const std::string reason = shortened(failure.what());
			VEXRA_LOG(LOG_WARNING, "The update check failed: %s", util::escape_for_log(reason).c_str());
			emit error(QString::fromUtf8(reason.c_str()));
		} catch (...) {
			VEXRA_LOG(LOG_WARNING, "The update check failed: An unknown error occurred.");
			emit error(QStringLiteral("An unknown error occurred."));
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

	CURLcode result = transfer.perform();
	if (too_long)
		throw std::runtime_error("The service's release list exceeds 1 MiB.");
	if (result != CURLE_OK)
		throw std::runtime_error(std::string("Failed to query server for updates: ") +
					 curl_easy_strerror(result));

	long status = 0;
	transfer.get_info(CURLINFO_RESPONSE_CODE, &status);
	if (status != 200)
		throw std::runtime_error("Server responded with code " + std::to_string(status) + ".");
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

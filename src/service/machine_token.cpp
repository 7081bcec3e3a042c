#include "service/machine_token.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <obs.h>

#include "configuration.hpp"
#include "log.hpp"
#include "platform/probes.hpp"
#include "service/endpoints.hpp"
#include "service/system_report.hpp"
#include "util/curl.hpp"
#include "version.hpp"

// The token identifies this installation to the service: it is never written to the log.
namespace vexra::service {

namespace {
constexpr char token_key[] = "UniqueId";
constexpr char issue_path[] = "machine-tokens/issue";
constexpr unsigned long long attempts = 10;
constexpr auto pause_after_failure = std::chrono::milliseconds(100);
// OBS's start waits for the token on first start (and the theme store for a renewed one): a silent or
// unreachable service costs seconds, never libcurl's minutes. Each attempt gets at most what is left of
// the whole request's time, but never less than a second.
constexpr auto request_time_budget = std::chrono::seconds(15);
constexpr auto attempt_time_limit = std::chrono::milliseconds(10000);
constexpr auto least_attempt_time = std::chrono::milliseconds(1000);
constexpr long connect_time_limit_ms = 3000;
// A token is short; an answer that keeps growing is no token.
constexpr size_t answer_limit = 64 * 1024;
constexpr char failure_text[] = "Failed to acquire unique machine id.";
// A service that failed just now is not asked again at once by every source and page that wants a token.
constexpr auto pause_after_failed_request = std::chrono::seconds(60);
// How often a caller that waits for another's request looks at its own stop flag.
constexpr auto stop_poll = std::chrono::milliseconds(50);
constexpr char stopped_text[] = "The request for a machine id was stopped.";

// The one token request of the plug-in, and how the last one ended.
struct token_requests {
	std::mutex lock;
	std::condition_variable ended;
	bool running = false;
	unsigned long long rounds = 0;
	std::optional<std::string> answer; // of the last round; empty when it failed
	std::optional<std::chrono::steady_clock::time_point> failed_at;
};

token_requests &requests()
{
	static token_requests state;
	return state;
}

std::string user_agent()
{
	return std::string(version::user_agent_product) + " (" + platform::platform_word() + ")";
}

// The token goes into page addresses and scene collections as it stands: letters, digits, '.', '_' and
// '-' need no encoding there. (A zero byte, which would cut the stored text short, is refused with the rest.)
bool valid_token(std::string_view token)
{
	if (token.empty())
		return false;
	for (char c : token) {
		const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
				     c == '.' || c == '_' || c == '-';
		if (!allowed)
			return false;
	}
	return true;
}

struct attempt_result {
	CURLcode code = CURLE_OK;
	bool too_long = false; // the answer passed answer_limit and the transfer was stopped
};

// The request stops when this flag is set; no flag: it runs to its end.
bool stopped(const std::atomic<bool> *stop)
{
	return stop && stop->load();
}

// One POST of the report; `token` holds the body of a 200 answer and is empty after any other answer.
attempt_result request_token(const std::string &report, std::chrono::milliseconds time_limit, std::string &token,
			     const std::atomic<bool> *stop)
{
	util::curl transfer;
	attempt_result result;
	size_t received = 0;
	token.clear();
	transfer.set_option(CURLOPT_USERAGENT, user_agent());
	transfer.set_option(CURLOPT_URL, api_url(issue_path));
	transfer.set_option(CURLOPT_POSTFIELDS, report);
	transfer.set_option(CURLOPT_POST, 1L);
	transfer.set_option(CURLOPT_CONNECTTIMEOUT_MS, connect_time_limit_ms);
	transfer.set_option(CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
	// Time limits must not be enforced with signals: the request may run on a worker thread.
	transfer.set_option(CURLOPT_NOSIGNAL, 1L);
	transfer.set_header("Content-Type", "application/json");
	transfer.set_write_callback([&](void *data, size_t size, size_t count) -> size_t {
		received += size * count;
		if (received > answer_limit) {
			result.too_long = true;
			return 0; // fewer bytes taken than given: libcurl stops the transfer
		}
		return util::write_to_string(data, size, count, &token, &transfer);
	});
	// Asked at least every quarter second, also during a name lookup or while the service is silent.
	transfer.set_xferinfo_callback(
		[stop](uint64_t, uint64_t, uint64_t, uint64_t) -> int { return stopped(stop) ? 1 : 0; });
	result.code = transfer.perform();
	return result;
}

void log_unsuccessful_attempt(unsigned long long attempt, const attempt_result &result, const std::string &token)
{
	if (result.too_long)
		VEXRA_LOG(LOG_WARNING, "The service's answer to attempt %llu exceeds %zu KiB.", attempt,
			  answer_limit / 1024);
	if (result.code != CURLE_OK) {
		VEXRA_LOG(LOG_WARNING, "Attempt %llu at retrieving a unique machine id failed.", attempt);
		return;
	}
	// Never the answer itself: it may be a token after all.
	if (!token.empty())
		VEXRA_LOG(LOG_WARNING,
			  "The service's answer to attempt %llu is no machine id: %zu bytes, not all of them letters, "
			  "digits, '.', '_' or '-'.",
			  attempt, token.size());
	VEXRA_LOG(LOG_WARNING, "Attempt %llu at retrieving a unique machine id returned empty id.", attempt);
}

std::string issue_token(const std::atomic<bool> *stop);

// Callers that come while a request runs wait for it and share its answer; a caller with a `stop` flag
// stops waiting within a moment of it being set.
std::string obtain_token(const std::atomic<bool> *stop = nullptr)
{
	using clock = std::chrono::steady_clock;
	auto &state = requests();
	std::unique_lock<std::mutex> guard(state.lock);
	if (state.running) {
		const auto round = state.rounds;
		while (!state.ended.wait_for(guard, stop_poll, [&] { return state.rounds != round; }))
			if (stopped(stop))
				throw std::runtime_error(stopped_text);
		if (state.answer)
			return *state.answer;
		throw std::runtime_error(failure_text);
	}
	if (state.failed_at && clock::now() - *state.failed_at < pause_after_failed_request)
		throw std::runtime_error(std::string(failure_text) +
					 " The service is asked again a minute after it failed.");
	state.running = true;
	guard.unlock();

	std::optional<std::string> answer;
	try {
		answer = issue_token(stop);
	} catch (const std::exception &) {
		// Said in the log already; every caller of this round gets the failure below.
	}
	const bool was_stopped = !answer && stopped(stop);
	guard.lock();
	state.running = false;
	++state.rounds;
	state.answer = answer;
	// A request stopped by its caller says nothing about the service: the next one may ask at once.
	if (!was_stopped)
		state.failed_at = answer ? std::nullopt : std::optional(clock::now());
	state.ended.notify_all();
	if (was_stopped)
		throw std::runtime_error(stopped_text);
	if (!answer)
		throw std::runtime_error(failure_text);
	return *answer;
}

// Callers that shared one answer store it once.
void store_token(const std::string &token)
{
	auto store = configuration::instance();
	if (!store)
		throw std::runtime_error("The configuration is not open.");
	{
		auto settings = store->get();
		if (token == obs_data_get_string(settings.get(), token_key))
			return;
		obs_data_set_string(settings.get(), token_key, token.c_str());
	}
	store->save();
	VEXRA_LOG(LOG_INFO, "Acquired unique machine token.");
}
} // namespace

std::string stored_machine_token()
{
	auto stored = configuration::settings();
	return obs_data_get_string(stored.get(), token_key);
}

std::string get_machine_token()
{
	if (std::string token = stored_machine_token(); !token.empty())
		return token;
	const std::string issued = obtain_token();
	store_token(issued);
	return issued;
}

std::string issue_machine_token()
{
	return issue_token(nullptr);
}

void reset_machine_token()
{
	store_token(obtain_token());
}

void reset_machine_token(const std::atomic<bool> &stop)
{
	store_token(obtain_token(&stop));
}

namespace {
std::string issue_token(const std::atomic<bool> *stop)
{
	using clock = std::chrono::steady_clock;
	const std::string report = report_text(build_system_report());
	const auto deadline = clock::now() + request_time_budget;
	std::string token;
	attempt_result result;
	for (unsigned long long attempt = 0; attempt < attempts; ++attempt) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
		if (attempt > 0 && left <= std::chrono::milliseconds(0)) {
			VEXRA_LOG(LOG_WARNING,
				  "Giving up on the machine id: the service gave none within %lld seconds.",
				  static_cast<long long>(request_time_budget.count()));
			break;
		}
		result = request_token(report, std::clamp(left, least_attempt_time, attempt_time_limit), token, stop);
		if (result.code == CURLE_OK && valid_token(token))
			break;
		if (stopped(stop)) {
			VEXRA_LOG(LOG_INFO, "The request for a machine id was stopped.");
			throw std::runtime_error(stopped_text);
		}
		log_unsuccessful_attempt(attempt, result, token);
		std::this_thread::sleep_for(pause_after_failure);
	}

	if (result.code != CURLE_OK) {
		VEXRA_LOG(LOG_ERROR, "Failed to acquire unique machine id, error code %lld. Functionality disabled.",
			  static_cast<long long>(result.code));
		throw std::runtime_error(failure_text);
	}
	if (!valid_token(token)) {
		VEXRA_LOG(LOG_ERROR, "API returned an empty machine id. Functionality disabled.");
		throw std::runtime_error(failure_text);
	}
	return token;
}
} // namespace

} // namespace vexra::service

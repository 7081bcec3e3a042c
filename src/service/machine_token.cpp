#include "service/machine_token.hpp"

#include <chrono>
#include <functional>
#include <memory>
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
// OBS's start waits for the token on first start; a silent service must not hold it for libcurl's minutes.
constexpr long attempt_time_limit_seconds = 10;
constexpr char failure_text[] = "Failed to acquire unique machine id.";

std::string user_agent()
{
	return std::string(version::user_agent_product) + " (" + platform::platform_word() + ")";
}

// The stored form of a token ends at its first zero byte; a token that would be stored empty is no token.
bool usable(const std::string &token)
{
	return !token.empty() && token.front() != '\0';
}

// One POST of the report; `token` holds the body of a 200 answer and is empty after any other answer.
CURLcode request_token(const std::string &report, std::string &token)
{
	util::curl transfer;
	token.clear();
	transfer.set_option(CURLOPT_USERAGENT, user_agent());
	transfer.set_option(CURLOPT_URL, api_url(issue_path));
	transfer.set_option(CURLOPT_POSTFIELDS, report);
	transfer.set_option(CURLOPT_POST, 1L);
	transfer.set_option(CURLOPT_TIMEOUT, attempt_time_limit_seconds);
	transfer.set_header("Content-Type", "application/json");
	using namespace std::placeholders;
	transfer.set_write_callback(std::bind(util::write_to_string, _1, _2, _3, &token, &transfer));
	return transfer.perform();
}
} // namespace

std::string_view get_machine_token()
{
	auto stored = configuration::settings();
	std::string_view token = obs_data_get_string(stored.get(), token_key);
	if (!token.empty())
		return token;

	std::string issued = issue_machine_token();
	obs_data_set_string(stored.get(), token_key, issued.c_str());
	token = obs_data_get_string(stored.get(), token_key);
	configuration::instance()->save();
	VEXRA_LOG(LOG_INFO, "Acquired unique machine token.");
	return token;
}

std::string issue_machine_token()
{
	const std::string report = report_text(build_system_report());
	std::string token;
	CURLcode code = CURLE_OK;
	for (unsigned long long attempt = 0; attempt < attempts; ++attempt) {
		code = request_token(report, token);
		if (code == CURLE_OK && usable(token))
			break;
		if (code != CURLE_OK)
			VEXRA_LOG(LOG_WARNING, "Attempt %llu at retrieving a unique machine id failed.", attempt);
		else
			VEXRA_LOG(LOG_WARNING, "Attempt %llu at retrieving a unique machine id returned empty id.",
				  attempt);
		std::this_thread::sleep_for(pause_after_failure);
	}

	if (code != CURLE_OK) {
		VEXRA_LOG(LOG_ERROR, "Failed to acquire unique machine id, error code %lld. Functionality disabled.",
			  static_cast<long long>(code));
		throw std::runtime_error(failure_text);
	}
	if (!usable(token)) {
		VEXRA_LOG(LOG_ERROR, "API returned an empty machine id. Functionality disabled.");
		throw std::runtime_error(failure_text);
	}
	return token;
}

void reset_machine_token()
{
	obs_data_unset_user_value(configuration::settings().get(), token_key);
	configuration::instance()->save();
}

} // namespace vexra::service

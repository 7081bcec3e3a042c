#include "service/endpoints.hpp"

#include <obs.h>

#include "build_settings.hpp"
#include "configuration.hpp"

namespace vexra::service {

bool is_sandbox()
{
	return obs_data_get_bool(configuration::settings().get(), "sandbox");
}

std::string sandbox_domain()
{
	std::string configured = obs_data_get_string(configuration::settings().get(), "sandbox_url");
	return configured.empty() ? std::string(build::sandbox_domain) : configured;
}

std::string current_domain()
{
	return is_sandbox() ? sandbox_domain() : std::string(build::production_domain);
}

// Joined rather than formatted: a "%s" in the path stays for the caller, and no length limit cuts a URL short.
std::string api_url(std::string_view path)
{
	std::string url = "https://api." + current_domain() + "/v1/";
	url.append(path);
	return url;
}

std::string web_url(std::string_view path)
{
	std::string url = "https://www." + current_domain() + "/";
	url.append(path);
	return url;
}

} // namespace vexra::service

#pragma once

#include <string>
#include <string_view>

// Addresses of the service: "api." and "www." hosts on the production or the sandbox domain.
namespace vexra::service {

bool is_sandbox();
std::string sandbox_domain();
// The domain both hosts are on: the sandbox's when "sandbox" is set, else production's.
std::string current_domain();
// "https://api.<domain>/v1/<path>"; the path is inserted as it is (it may itself hold a "%s").
std::string api_url(std::string_view path);
// "https://www.<domain>/<path>"; the path is inserted as it is (it may itself hold a "%s").
std::string web_url(std::string_view path);

} // namespace vexra::service

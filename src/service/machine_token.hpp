#pragma once

#include <string>
#include <string_view>

// The token that identifies this installation to the service, kept under "UniqueId".
namespace vexra::service {

// The stored token; issues and stores one first when none is stored. Throws when none can be obtained.
// The view points into the settings object: use or copy it at once.
std::string_view get_machine_token();
// Asks the service for a new token; stores nothing. Throws on failure.
std::string issue_machine_token();
// Forgets the stored token and saves; the next get_machine_token issues a new one.
void reset_machine_token();

} // namespace vexra::service

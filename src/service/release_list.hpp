#pragma once

#include <optional>
#include <string>

#include "service/version_info.hpp"

namespace vexra::service {

// The newest release in the service's release list (a JSON array of objects with "tag_name" and
// "prerelease") that is newer than `running`; pre-releases are never offered. An entry that cannot be read
// costs only itself (a warning in the log). Throws when the text is not a JSON array.
std::optional<version_info> newest_release(const std::string &releases, const version_info &running);

} // namespace vexra::service

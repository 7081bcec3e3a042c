#pragma once

#include <filesystem>
#include <system_error>

namespace vexra::platform {

// Renames the file or folder `from` to `to` only when nothing has that name yet, in one step: nothing is
// ever replaced, also when another process makes `to` at the same moment. Fails with
// std::errc::file_exists when `to` exists.
std::error_code rename_to_new_name(const std::filesystem::path &from, const std::filesystem::path &to);

} // namespace vexra::platform

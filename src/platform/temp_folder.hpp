#pragma once

#include <filesystem>

namespace vexra::platform {

// The folder "vexra" in the system's temporary directory, where downloaded
// theme archives are kept; created with all missing parents.
// Windows: the per-user temporary directory.
// Linux: the temporary directory is shared between users, so the folder is
// kept private (mode 0700, owned by the effective user). A folder that is a
// symbolic link, not a directory or another user's is refused with
// std::runtime_error; one of ours with wider permissions is tightened.
// Creation failures throw std::filesystem::filesystem_error.
std::filesystem::path theme_download_folder();

} // namespace vexra::platform

#pragma once

#include <filesystem>

namespace vexra::platform {

// The folder where downloaded theme archives are kept, one per user; created
// with all missing parents.
// Windows: "vexra" in the per-user temporary directory.
// Linux: "vexra" in $XDG_RUNTIME_DIR when that is set, absolute and a folder
// of the effective user; otherwise "vexra-<uid>" in the temporary directory,
// which is shared between users. The folder is kept private (mode 0700, owned
// by the effective user). A folder that is a symbolic link, not a directory
// or another user's is refused with std::runtime_error; one of ours with wider
// permissions is tightened. Creation failures throw
// std::filesystem::filesystem_error.
std::filesystem::path theme_download_folder();

} // namespace vexra::platform

#pragma once

#include <filesystem>

namespace vexra::platform {

// The folder where downloaded theme archives are kept, one per user; created
// with all missing parents.
// Windows: "vexra" in the per-user temporary directory, which must exist. A
// folder there that is a reparse point (a junction or symbolic link), not a
// directory, or owned by neither the user nor the token's default owner (the
// Administrators group when elevated) is refused with std::runtime_error.
// Linux: "vexra" in the user's cache folder on disk ($XDG_CACHE_HOME when
// absolute, else ~/.cache; made private when missing) when that is a folder
// of the effective user; otherwise "vexra-<uid>" in the temporary directory,
// which is shared between users. The folder is kept private (mode 0700, owned
// by the effective user). A folder that is a symbolic link, not a directory
// or another user's is refused with std::runtime_error; one of ours with wider
// permissions is tightened. Creation failures throw
// std::filesystem::filesystem_error.
std::filesystem::path theme_download_folder();

} // namespace vexra::platform

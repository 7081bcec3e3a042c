#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace vexra::platform {

struct removal_failure {
	std::filesystem::path path;
	std::error_code error;
};

struct folder_removal {
	// What could not be removed, in the order met; the removal went on past each.
	std::vector<removal_failure> failures;
	// The removal ended early because `stop` asked it to.
	bool stopped = false;

	bool complete() const { return failures.empty() && !stopped; }
};

// Removes `folder` and everything below it. A link (a symbolic link, a junction or another reparse point on
// Windows) is removed itself, never what it points to, and nothing is reached through one: only what lies in
// the folder's own tree is touched, also when a folder is swapped for a link while the removal runs. Nor does
// it cross a mount point: a folder where another file system or a bind mount is mounted (on Windows, a folder
// where a volume is mounted) is neither entered nor removed, and is named among the failures as busy. What
// is already gone counts as removed. `stop`, asked before each entry, ends the removal where it stands.
folder_removal remove_folder_tree(const std::filesystem::path &folder, const std::function<bool()> &stop = {});

} // namespace vexra::platform

#pragma once

#include <filesystem>
#include <string>

namespace vexra::theme {

// Where one theme installation keeps its files.
struct install_paths {
	std::string name;              // the theme's name; the local theme's own when that switch is on
	std::filesystem::path archive; // the archive: downloaded into the temporary folder, or the local one
	std::filesystem::path folder;  // the unpacked theme, below the module's "themes" folder
};

// The theme's folder and archive are named after it only when the name is one ordinary path component;
// any other name gives its file-safe form.
std::string path_name_of(const std::string &name);

// The downloaded archive's file name: the path name, the first characters of the hash, ".pack".
std::string archive_file_name(const std::string &path_name, const std::string &hash);

// The paths of installing the theme `name` (with the archive's `hash`, which may be empty). Makes the
// theme folder and the download folder. Throws the file-system error when a folder cannot be made.
install_paths plan_install_paths(const std::string &name, const std::string &hash);

} // namespace vexra::theme

#pragma once

#include <filesystem>
#include <string>

namespace vexra::theme {

// Where one theme installation keeps its files. Everything it writes goes first to names of its own
// (`partial`, `staging`), which no other installation uses, and reaches its final name only once it
// is complete. An installation never writes into a theme folder that exists: the staging folder becomes
// the theme folder with one rename, under the first free name.
struct install_paths {
	std::string name;              // the theme's name; the local theme's own when that switch is on
	std::filesystem::path archive; // the archive: its name in the download folder, or the local one
	std::filesystem::path partial; // where the download is written; empty for a local archive
	std::filesystem::path themes;  // the module's "themes" folder, where the theme's folder will be
	std::string folder_name;       // the theme folder's name as the theme asks for it, before it is made free
	std::filesystem::path staging; // the entries are unpacked here first, in a hidden folder beside "themes"

	bool local() const { return partial.empty(); }
};

// The name a theme gets when it brings none that can be shown (empty, or only spaces).
constexpr char default_theme_name[] = "Theme";
std::string name_or_default(const std::string &name);

// The theme's folder and archive are named after it only when the name is one ordinary path component
// that every system can create and that is not hidden; any other name gives its file-safe form (with "_"
// after a device name). Either is cut to its name part (name_part_limit bytes), so that the archive's
// partial name, the folder and the theme's files inside it stay within what every system allows.
std::string path_name_of(const std::string &name);

// `themes`/`name`, or the first of `name` (1), (2), ... that no file or folder there takes, in any case
// (case-insensitive systems would take them for one).
std::filesystem::path free_theme_folder(const std::filesystem::path &themes, const std::string &name);

// The downloaded archive's file name: the path name, the first characters of the hash, ".pack".
std::string archive_file_name(const std::string &path_name, const std::string &hash);

// Different in every call, in this process and against every other: the process id, a count, a random number.
std::string unique_suffix();

// The paths of installing the theme `name` (with the archive's `hash`, which may be empty). Makes the
// download folder and the module's "themes" folder, not the theme's own. Throws install_error, with
// the reason for the user, when a folder cannot be made or used.
install_paths plan_install_paths(const std::string &name, const std::string &hash);

// The module's "themes" folder, where every theme has its folder, and the hidden folder beside it where
// installations stage their themes; each made when missing. Throw install_error when that fails.
std::filesystem::path themes_folder();
std::filesystem::path installing_folder();

// Removes the downloaded archives of the download folder but `keep`: only the last theme's stays.
void remove_older_archives(const install_paths &paths);

// Removes the partial downloads and staging folders, beside those of `paths`, that installations in
// processes which have ended left (OBS killed or the machine switched off in the middle). Those of a
// process that may still run are kept. Failures are logged, never thrown.
void remove_stale_leftovers(const install_paths &paths);

} // namespace vexra::theme

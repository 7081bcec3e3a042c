#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include <obs.h>

// Turning a theme's "data.json" into a scene collection of this installation.
namespace vexra::theme {

// A file name stem for a collection or theme name: spaces become '_', letters, digits and '_' stay,
// everything else goes; "characters_only" when nothing is left.
std::string file_safe_name(const std::string &name);

// A name made from a theme's name keeps this many bytes of it in a file or folder name, the parts that make
// it unique or say what it is coming on top: far below the 255 bytes a file name may have, and short enough
// that on Windows (260 characters for a whole path, unless long paths are on) the theme's own files fit.
constexpr size_t name_part_limit = 64;
// At most `limit` bytes of `name`, cut between two characters as the user sees them (a letter keeps its
// accent); between two code points when a single character is longer than that.
std::string name_part(const std::string &name, size_t limit = name_part_limit);

// `name`, or the first of "name (1)", "name (2)", ... that is not taken; names compare byte for byte.
std::string unique_collection_name(const std::set<std::string> &taken, const std::string &name);

// folder/stem.json, or the first of folder/stem1.json, folder/stem2.json, ... that does not exist; the stem
// cut to its name part.
std::filesystem::path unique_collection_file(const std::filesystem::path &folder, const std::string &stem);

// The scene collection file in `folder` that holds the collection `name` and is not one of `known`:
// the file the front-end made for a collection it just created. Empty when there is none.
std::filesystem::path new_collection_file(const std::filesystem::path &folder, const std::string &name,
					  const std::set<std::filesystem::path> &known);
std::set<std::filesystem::path> collection_files(const std::filesystem::path &folder);

// The theme folder as sources refer to it: absolute, normalised, the platform's separators, no trailing one.
std::string theme_folder_text(const std::filesystem::path &theme_path);

// Fills the placeholders in every settings object of "groups", "sources" and "transitions" and names
// the collection. The token is passed in: the settings store is read on the user-interface thread.
void rewrite_collection(obs_data_t *data, const std::string &collection_name, const std::string &theme_folder,
			const std::string &token);
// Each element's "settings", then its "filters", which are elements themselves.
void rewrite_items(obs_data_array_t *items, const std::string &theme_folder, const std::string &token);
// "<REPLACE|ME>" becomes the theme folder and "<machine-token>" the machine token, in every string of
// the object and of the objects inside it (not inside arrays).
void replace_placeholders(obs_data_t *settings, const std::string &theme_folder, const std::string &token);

} // namespace vexra::theme

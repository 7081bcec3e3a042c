#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <obs.h>

#include "theme/token_scope.hpp"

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

// What a theme's placeholders are filled with: "<REPLACE|ME>" everywhere, "<machine-token>" only where
// `scope` lets the token go. Worked out on the user-interface thread, which alone reads the settings.
struct placeholder_values {
	std::string theme_folder;
	std::string token;
	token_scope scope;
};

// Fills the placeholders in every settings object of "groups", "sources" and "transitions" and of their
// filters, and names the collection. Returns the names of those whose settings kept a "<machine-token>"
// (a filter as "source: filter"), in their order.
std::vector<std::string> rewrite_collection(obs_data_t *data, const std::string &collection_name,
					    const placeholder_values &values);
// In every string of `settings` and of the objects inside it (not inside arrays): "<REPLACE|ME>" becomes
// the theme folder, and "<machine-token>" the token when `token_anywhere` (a source of the plug-in's
// own) or the string is an address of the service. Returns whether a "<machine-token>" was kept.
bool replace_placeholders(obs_data_t *settings, const placeholder_values &values, bool token_anywhere);

} // namespace vexra::theme

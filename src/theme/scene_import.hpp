#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <obs.h>

#include "theme/path_scope.hpp"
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

// What a theme's placeholders are filled with: "<REPLACE|ME>" where it leads into the theme's folder,
// "<machine-token>" only where `scope` lets the token go. Worked out on the user-interface thread, which
// alone reads the settings.
struct placeholder_values {
	std::string theme_folder;
	std::string token;
	token_scope scope;
	// How paths are read: the system's own way, or another's in a test.
	path_style style = native_path_style;
};

// What the rewrite of a theme's collection left out, emptied or unfilled, each in its order, for the
// installation's log. A source is named by its name, a filter as "source: filter", a setting as
// "source: key" ("key/inner" inside an object).
struct collection_rewrite {
	// Top-level keys that are no scene data: tools' and scripts' settings ("modules"), saved projectors, ...
	std::vector<std::string> dropped;
	// Browser sources whose page permission ("webpage_control_level") went.
	std::vector<std::string> page_permissions;
	// Sources whose settings kept a "<machine-token>".
	std::vector<std::string> kept_token;
	// Settings emptied because they named a file or folder outside the theme's folder.
	std::vector<std::string> outside_paths;
};

// The top-level keys of a scene collection that describe its scenes; everything else a theme's collection
// holds is left out. Collections of OBS 29 to 32 hold these and "modules" (the scripts OBS loads and the
// tools' settings), "saved_projectors" (windows OBS opens), "virtual-camera" (an output's settings),
// "preview_locked" and "scaling_*" (how the user's preview is shown).
bool is_scene_data_key(std::string_view key);

// Makes the theme's collection one of this installation: keeps only its scene data, takes the page
// permission from its browser sources, fills the placeholders in every settings object of "groups",
// "sources" and "transitions" and of their filters (a setting that would lead out of the theme's folder is
// emptied), and names the collection.
collection_rewrite rewrite_collection(obs_data_t *data, const std::string &collection_name,
				      const placeholder_values &values);

} // namespace vexra::theme

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QDateTime>

#include "platform/folder_removal.hpp"

// The theme folders of the plug-in, the scene collections that use them, and the removal of one that
// none uses. A collection uses a theme when a text in it names a path inside the theme's folder: the
// installation filled the theme's paths in so, and a user who adds a file of the folder by hand does the
// same.
namespace vexra::theme {

// Asked between steps of the long work below; true ends it where it stands.
using stop_request = std::function<bool()>;

// A scene collection that refers to files in a theme's folder, by the name its file gives it (or the file's
// own name, when it gives none), as OBS lists it.
struct collection_user {
	std::string name;

	bool operator<(const collection_user &other) const;
	bool operator==(const collection_user &other) const;
};

// What the front-end holds at one moment that the collection files may not say yet: the current collection's
// name, and every text of the sources it holds now, which may be newer than that collection's file. The list
// of collections is not asked for: OBS 29 and 30 read every collection file to make it, and the survey reads
// them anyway.
struct frontend_collections {
	std::string current;
	// Only the texts that could name a theme's path are kept.
	std::vector<std::string> current_texts;
};

// Takes it, on the user-interface thread (the front-end and the sources' settings belong to it).
frontend_collections frontend_collections_now();

struct installed_theme {
	std::string name; // the folder's name, which the user sees
	std::filesystem::path folder;
	QDateTime installed; // when its folder was made; invalid when the system does not tell
	// Once surveyed: its size and the collections that use it.
	bool surveyed = false;
	uint64_t size = 0;
	std::vector<collection_user> users;

	bool unused() const { return surveyed && users.empty(); }
};

// What an earlier removal left because something in it could not be removed, and still cannot.
struct unfinished_removal {
	std::string theme;
	std::filesystem::path left_in; // the hidden folder that holds what is left
	std::filesystem::path file;    // the first thing that cannot be removed
	std::string reason;
};

struct theme_survey_result {
	std::vector<installed_theme> themes;
	std::vector<unfinished_removal> unfinished;
	std::string failure; // why the themes folder could not be read; empty when it could
	bool stopped = false;
};

struct theme_removal {
	enum class outcome { removed, in_use, missing, failed, stopped };
	outcome result = outcome::missing;
	std::string theme;
	uint64_t freed = 0;
	std::vector<collection_user> users; // in_use: the collections that use it
	// failed: what could not be moved or removed, and why.
	std::filesystem::path file;
	std::string reason;
	// failed or stopped after the folder had left the themes folder: it is no theme any more, and what is
	// left goes at the next survey.
	bool moved_out = false;
};

// Where the themes are: the module's "themes" folder and the hidden folder beside it, on the same file
// system, where a theme's folder goes with one rename before it is deleted.
struct theme_places {
	std::filesystem::path themes;
	std::filesystem::path installing;
};
// The module's own; throws when they cannot be made.
theme_places module_theme_places();

// The theme folders in `themes` (folders only, not links, not hidden), by name; not surveyed yet.
std::vector<installed_theme> list_installed_themes(const std::filesystem::path &themes, std::string &failure);

// Fills in each theme's size and users: the collection files in the front-end's folder (a damaged one by
// the texts it still holds, and by its backup, which OBS would load instead) and what the front-end holds
// now. Returns false when stopped.
bool survey_themes(std::vector<installed_theme> &themes, const frontend_collections &frontend,
		   const stop_request &stop);

// For each folder, the collections that use it.
std::vector<std::vector<collection_user>> find_users(const std::vector<std::filesystem::path> &folders,
						     const frontend_collections &frontend, const stop_request &stop,
						     bool &stopped);

// Removes what earlier removals left in `installing`; returns what still cannot go.
std::vector<unfinished_removal> finish_removals(const std::filesystem::path &installing, const stop_request &stop);

// The whole survey: what earlier removals left, the themes, their sizes and users.
theme_survey_result survey_installed_themes(const theme_places &places, const frontend_collections &frontend,
					    const stop_request &stop);

// Removes the theme `name` if no collection uses it now, checked at this moment against the collection files
// and `frontend`. Its folder leaves the themes folder with one rename first, so a failure part way leaves no
// theme that looks whole; what is left then goes at the next survey.
theme_removal remove_installed_theme(const theme_places &places, const std::string &name,
				     const frontend_collections &frontend, const stop_request &stop);

// Moves the folder of a theme that no collection uses (an installation that did not end) out of the themes
// folder with one rename, into a folder of its own in `installing` that the next survey deletes if nothing
// else does first; returns that folder, or empty (and `error`) when the theme's folder cannot be moved. It
// waits for no other removal, so the user-interface thread may call it.
std::filesystem::path set_aside_theme(const std::filesystem::path &folder, const std::filesystem::path &installing,
				      std::error_code &error);
// Deletes what set_aside_theme moved out, one removal at a time with the others; what cannot go (logged for
// `theme`) or is left when stopped goes at the next survey.
platform::folder_removal remove_set_aside_theme(const std::filesystem::path &set_aside, const std::string &theme,
						const stop_request &stop);

// The size of everything in `folder`, links not followed; false when stopped.
bool folder_size(const std::filesystem::path &folder, uint64_t &size, const stop_request &stop);

// A size in the unit that suits it: bytes, then kB, MB, GB, TB (powers of 1000), with one decimal above bytes.
struct size_in_units {
	double value;
	int decimals;
	const char *unit; // "B", "kB", "MB", "GB", "TB"
};
size_in_units in_units(uint64_t bytes);
// "412.5 MB": for the log, which is English.
std::string size_for_log(uint64_t bytes);

} // namespace vexra::theme

#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <obs.hpp>

namespace vexra::test {

// The front-end's scene collections as real files in "basic/scenes", like OBS keeps them.
// Leaving a collection writes it to its file; entering one loads it from its file. As in OBS 29 and 30, the
// list of collections is what the folder holds at the moment it is asked for: every collection file is read
// whole each time, however large (so a plug-in that asks on the user-interface thread holds it up as there),
// and a new collection's file is written as soon as the collection is made.
// Runs only on the user-interface thread: the front-end marshals calls to it.
class scene_collections {
public:
	explicit scene_collections(std::filesystem::path scenes_folder);
	~scene_collections();

	const std::filesystem::path &folder() const { return scenes; }
	std::vector<std::string> names() const;
	std::string current() const { return current_name; }
	std::filesystem::path file_of(const std::string &name) const;

	bool add(const std::string &name);
	bool set_current(const std::string &name);
	void save_current();
	// Removes the loaded sources without writing them (at shutdown).
	void unload();
	// A front-end that ignores requests to switch collections (a switch that never happens).
	void refuse_switches(bool refuse) { refusing = refuse; }
	// How often an empty name made OBS ask the user for one (the user cancelled each time here).
	int name_prompts_shown() const { return name_prompts; }

	// The same rule OBS's front-end uses for collection file names.
	static std::string file_safe_name(const std::string &name);

private:
	std::map<std::string, std::filesystem::path> on_disk() const;
	std::filesystem::path unused_file(const std::string &name) const;
	static void register_missing_types(obs_data_array_t *sources, obs_source_type type);
	void load(const std::string &name, const std::filesystem::path &file);
	void write() const;
	void clear_sources();

	std::filesystem::path scenes;
	std::string current_name;
	std::filesystem::path current_file;
	bool refusing = false;
	int name_prompts = 0;
	// What the collection's scenes would hold in OBS: loaded sources stay alive while it is current.
	std::vector<OBSSource> held;
};

} // namespace vexra::test

#include "scene_collections.hpp"

#include <algorithm>
#include <cwctype>
#include <set>

#include <QByteArray>
#include <QString>

#include <obs.hpp>

namespace vexra::test {
namespace {
std::string utf8(const std::filesystem::path &path)
{
	auto text = path.u8string();
	return std::string(text.begin(), text.end());
}

bool remove_public_source(void *, obs_source_t *source)
{
	obs_source_remove(source);
	return true;
}

void hold_source(void *held, obs_source_t *source)
{
	static_cast<std::vector<OBSSource> *>(held)->emplace_back(source);
}
} // namespace

scene_collections::scene_collections(std::filesystem::path scenes_folder) : scenes(std::move(scenes_folder))
{
	std::filesystem::create_directories(scenes);
	auto files = on_disk();
	if (files.empty())
		add("Untitled");
	else
		load(files.begin()->first, files.begin()->second);
}

scene_collections::~scene_collections() = default;

// Like OBS 29 and 30, the list is read from the folder every time it is asked for, each file parsed whole: a
// file's "name" names its collection, a file without one is named after the file, and the first file of a
// name wins.
std::map<std::string, std::filesystem::path> scene_collections::on_disk() const
{
	std::vector<std::filesystem::path> paths;
	for (auto &entry : std::filesystem::directory_iterator(scenes)) {
		if (entry.path().extension() == ".json")
			paths.push_back(entry.path());
	}
	std::sort(paths.begin(), paths.end());
	std::map<std::string, std::filesystem::path> found;
	for (auto &path : paths) {
		OBSDataAutoRelease data = obs_data_create_from_json_file_safe(utf8(path).c_str(), "bak");
		std::string name = data ? obs_data_get_string(data, "name") : "";
		if (name.empty())
			name = utf8(path.stem());
		found.emplace(name, path);
	}
	return found;
}

std::vector<std::string> scene_collections::names() const
{
	std::vector<std::string> list;
	for (auto &[name, file] : on_disk())
		list.push_back(name);
	return list;
}

std::filesystem::path scene_collections::file_of(const std::string &name) const
{
	auto files = on_disk();
	auto found = files.find(name);
	return found == files.end() ? std::filesystem::path() : found->second;
}

std::string scene_collections::file_safe_name(const std::string &name)
{
	const QByteArray bytes(name.data(), static_cast<int>(name.size()));
	const QString text = QString::fromUtf8(bytes);
	if (text.toUtf8() != bytes) // not UTF-8
		return name;
	const std::wstring wide = text.toStdWString();
	std::wstring safe;
	for (wchar_t c : wide) {
		if (std::iswspace(c))
			safe.push_back(L'_');
		else if (c == L'_' || std::iswalnum(c))
			safe.push_back(c);
	}
	if (safe.empty())
		return "characters_only";
	return QString::fromStdWString(safe).toStdString();
}

std::filesystem::path scene_collections::unused_file(const std::string &name) const
{
	std::string stem = file_safe_name(name);
	// OBS numbers a taken file name from 2 on: "X.json", then "X2.json".
	auto candidate = scenes / std::filesystem::u8path(stem + ".json");
	for (int n = 2; std::filesystem::exists(candidate); ++n)
		candidate = scenes / std::filesystem::u8path(stem + std::to_string(n) + ".json");
	return candidate;
}

bool scene_collections::add(const std::string &name)
{
	// OBS asks for a name instead, and makes nothing when the user cancels.
	if (name.empty()) {
		++name_prompts;
		return false;
	}
	if (on_disk().count(name))
		return false;
	if (!current_name.empty())
		write();
	clear_sources();
	current_file = unused_file(name);
	current_name = name;
	write();
	return true;
}

bool scene_collections::set_current(const std::string &name)
{
	if (refusing)
		return false;
	auto files = on_disk();
	auto found = files.find(name);
	if (found == files.end())
		return false;
	if (name == current_name)
		return true;
	if (!current_name.empty())
		write();
	load(name, found->second);
	return true;
}

void scene_collections::save_current()
{
	if (!current_name.empty())
		write();
}

void scene_collections::unload()
{
	clear_sources();
}

void scene_collections::clear_sources()
{
	obs_enum_sources(remove_public_source, nullptr);
	// libobs 31 and later keep scenes in a canvas of their own, and no longer list them among the sources.
	obs_enum_scenes(remove_public_source, nullptr);
	held.clear();
}

// libobs 29 loads a source of a type no module registered (a theme's image or filter, whose module this host
// does not load) as a placeholder that keeps its settings; libobs 30 and later refuse it, and lose part of
// it. The host registers such a type as a placeholder of its own first, so that every libobs keeps it.
void scene_collections::register_missing_types(obs_data_array_t *sources, obs_source_type type)
{
	static std::set<std::string> registered; // obs_source_info keeps the id's address
	const size_t count = obs_data_array_count(sources);
	for (size_t i = 0; i < count; ++i) {
		OBSDataAutoRelease source = obs_data_array_item(sources, i);
		const std::string id = obs_data_get_string(source, "id");
		if (!id.empty() && !obs_source_get_display_name(id.c_str()) && registered.insert(id).second) {
			obs_source_info info = {};
			info.id = registered.find(id)->c_str();
			info.type = type;
			// A filter is added only to a source whose kind of output it handles.
			info.output_flags = OBS_SOURCE_VIDEO;
			info.get_name = [](void *) { return "Placeholder"; };
			info.create = [](obs_data_t *, obs_source_t *source) -> void * { return source; };
			info.destroy = [](void *) {};
			obs_register_source(&info);
		}
		OBSDataArrayAutoRelease filters = obs_data_get_array(source, "filters");
		if (filters)
			register_missing_types(filters, OBS_SOURCE_TYPE_FILTER);
	}
}

void scene_collections::load(const std::string &name, const std::filesystem::path &file)
{
	clear_sources();
	current_name = name;
	current_file = file;
	OBSDataAutoRelease data = obs_data_create_from_json_file_safe(utf8(file).c_str(), "bak");
	if (!data)
		return;
	OBSDataArrayAutoRelease sources = obs_data_get_array(data, "sources");
	if (!sources)
		return;
	register_missing_types(sources, OBS_SOURCE_TYPE_INPUT);
	obs_load_sources(sources, hold_source, &held);
}

void scene_collections::write() const
{
	OBSDataAutoRelease data = obs_data_create();
	obs_data_set_string(data, "name", current_name.c_str());
	OBSDataArrayAutoRelease sources = obs_save_sources();
	obs_data_set_array(data, "sources", sources);
	obs_data_save_json_safe(data, utf8(current_file).c_str(), "tmp", "bak");
}

} // namespace vexra::test

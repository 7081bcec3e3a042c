// data.json and a theme's name -> the scene collection rewrite and the name rules. Input: the theme's name,
// the archive's hash, the collection names already taken (tab-separated), each on a line; the rest is data.json.
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <obs.hpp>

#include "fuzz_support.hpp"
#include "util/entry_name.hpp"
#include "theme/install_paths.hpp"
#include "theme/scene_import.hpp"

using namespace vexra::fuzz;
using namespace vexra::theme;

namespace {
constexpr char token[] = "fuzz-machine-token";

std::filesystem::path themes_folder;
std::filesystem::path scenes_folder;

bool ends_with(const std::string &text, const std::string &end)
{
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool one_component(const std::string &name)
{
	return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

std::set<std::string> taken_names(const std::string &line)
{
	std::set<std::string> taken;
	std::stringstream in(line);
	for (std::string name; std::getline(in, name, '\t');)
		taken.insert(name);
	return taken;
}

void check_unique_name(const std::set<std::string> &taken, const std::string &name)
{
	const std::string unique = unique_collection_name(taken, name);
	check(taken.count(unique) == 0, "the unique name '" + unique + "' is taken");
	if (unique == name)
		return;
	const std::string prefix = name + " (";
	check(unique.compare(0, prefix.size(), prefix) == 0 && ends_with(unique, ")"),
	      "the unique name '" + unique + "' is not the name and a number");
	const std::string number = unique.substr(prefix.size(), unique.size() - prefix.size() - 1);
	check(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos && number[0] != '0',
	      "the unique name '" + unique + "' has no plain number");
}

// Letters, digits and '_' only; for ASCII that is exactly [A-Za-z0-9_].
void check_file_safe_name(const std::string &name)
{
	const std::string safe = file_safe_name(name);
	check(!safe.empty() && safe != "." && safe != "..", "file-safe name '" + safe + "' is no name");
	check(valid_utf8(safe), "file-safe name of '" + name + "' is not UTF-8");
	for (unsigned char c : safe)
		check(c >= 0x80 || std::isalnum(c) || c == '_',
		      "file-safe name '" + safe + "' of '" + name + "' holds '" + std::string(1, char(c)) + "'");
	std::filesystem::path file;
	try {
		file = unique_collection_file(scenes_folder, safe);
	} catch (const std::filesystem::filesystem_error &) {
		return; // a name longer than the file system allows: the installer reports it as a failed write
	}
	check(file.parent_path() == scenes_folder && ends_with(file.filename().string(), ".json"),
	      "collection file '" + file.string() + "' is not in the scenes folder");
}

void check_theme_paths(const std::string &name, const std::string &hash)
{
	const std::string path_name = path_name_of(name);
	std::string reason;
	const auto portable = vexra::util::portable_entry_path(path_name, reason);
	check(one_component(path_name) && portable && *portable == path_name,
	      "theme folder name '" + path_name + "' is not one name every system can create");
	const std::string archive = archive_file_name(path_name, hash);
	check(one_component(archive) && ends_with(archive, ".pack"),
	      "archive name '" + archive + "' is not one name ending in .pack");
	const std::string folder = theme_folder_text(themes_folder / std::filesystem::u8path(path_name));
	check(folder == themes_folder.string() + "/" + path_name,
	      "theme folder text '" + folder + "' is not the theme's folder in the themes folder");
}

// Placeholders are gone from every settings object (and the objects inside it) of every item and filter.
void check_no_placeholders(const nlohmann::json &object)
{
	for (const auto &[key, value] : object.items()) {
		if (value.is_object())
			check_no_placeholders(value);
		else if (value.is_string()) {
			const auto &text = value.get_ref<const std::string &>();
			check(text.find("<REPLACE|ME>") == std::string::npos &&
				      text.find("<machine-token>") == std::string::npos,
			      "a placeholder was left in setting '" + key + "'");
		}
	}
}

void check_items(const nlohmann::json &items)
{
	for (const auto &item : items) {
		if (!item.is_object())
			continue;
		if (auto settings = item.find("settings"); settings != item.end() && settings->is_object())
			check_no_placeholders(*settings);
		if (auto filters = item.find("filters"); filters != item.end() && filters->is_array())
			check_items(*filters);
	}
}

void check_rewrite(const std::string &json, const std::string &collection, const std::string &folder)
{
	OBSDataAutoRelease data = obs_data_create_from_json(json.c_str());
	if (!data)
		return;
	rewrite_collection(data, collection, folder, token);
	const char *written = obs_data_get_json(data);
	check(written != nullptr, "the rewritten collection has no JSON");
	nlohmann::json parsed;
	try {
		parsed = nlohmann::json::parse(written);
	} catch (const std::exception &failure) {
		fail(std::string("the rewritten collection is not JSON: ") + failure.what());
	}
	check(parsed.is_object(), "the rewritten collection is not an object");
	// libobs takes the name as a C string: it ends at a NUL.
	const std::string name = collection.substr(0, collection.find('\0'));
	if (valid_utf8(name))
		check(parsed.value("name", std::string()) == name, "the collection is not named '" + name + "'");
	// A folder or name that itself spells a placeholder would be filled in again: that is no leftover.
	if (folder.find_first_of("<>") != std::string::npos)
		return;
	for (const char *key : {"groups", "sources", "transitions"})
		if (auto items = parsed.find(key); items != parsed.end() && items->is_array())
			check_items(*items);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	const auto config = start_libobs();
	std::filesystem::create_directories(config);
	write_file(config / "config.json", std::string("{\"UniqueId\": \"") + token + "\"}");
	vexra::configuration::initialize();
	themes_folder = config / "themes";
	scenes_folder = private_folder() / "basic" / "scenes";
	std::filesystem::create_directories(themes_folder);
	std::filesystem::create_directories(scenes_folder);
	// A collection file of an earlier theme, so the unique file name has to count.
	write_file(scenes_folder / "Neon_Night.json", "{}");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const auto parts = split_lines(data, size, 3);
	const std::string &name = parts[0];
	const std::string &hash = parts[1];
	const auto taken = taken_names(parts[2]);

	check_unique_name(taken, name);
	check_file_safe_name(name);
	check_theme_paths(name, hash);
	const std::string collection = unique_collection_name(taken, name);
	check_rewrite(parts[3], collection,
		      theme_folder_text(themes_folder / std::filesystem::u8path(path_name_of(name))));
	return 0;
}

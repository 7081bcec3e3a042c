// data.json and a theme's name -> the scene collection rewrite (scene data only, the token only to the
// service, no path out of the theme's folder) and the name rules. Input: the theme's name, the archive's
// hash, the collection names already taken (tab-separated), each on a line; the rest is data.json.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <obs.hpp>

#include "fuzz_support.hpp"
#include "util/entry_name.hpp"
#include "theme/install_paths.hpp"
#include "theme/path_scope.hpp"
#include "theme/scene_import.hpp"
#include "theme/token_scope.hpp"

using namespace vexra::fuzz;
using namespace vexra::theme;

namespace {
constexpr char token[] = "fuzz-machine-token";
constexpr char folder_mark[] = "<REPLACE|ME>";
// The keys of a collection that describe scenes, as OBS 29 to 32 write them: all a theme's collection keeps.
constexpr std::array<std::string_view, 14> scene_data = {
	"name",        "current_scene",       "current_program_scene", "scene_order",       "sources",  "groups",
	"transitions", "current_transition",  "transition_duration",   "quick_transitions", "canvases", "version",
	"resolution",  "migration_resolution"};
// The service of the configuration below: the production domain.
token_scope scope;

std::filesystem::path fuzz_themes_folder;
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
	// However long the name, its file name fits: the stem is cut, the number and ".json" kept.
	const std::filesystem::path file = unique_collection_file(scenes_folder, safe);
	const std::string file_name = file.filename().string();
	check(file.parent_path() == scenes_folder && ends_with(file_name, ".json") &&
		      file_name.size() <= name_part_limit + 20 + 5 && valid_utf8(file_name),
	      "collection file '" + file.string() + "' is not a short name in the scenes folder");
}

void check_theme_paths(const std::string &name, const std::string &hash)
{
	const std::string path_name = path_name_of(name);
	std::string reason;
	const auto portable = vexra::util::portable_entry_path(path_name, reason);
	check(one_component(path_name) && portable && *portable == path_name && path_name.size() <= name_part_limit + 1,
	      "theme folder name '" + path_name + "' is not one short name every system can create");
	const std::string archive = archive_file_name(path_name, hash);
	check(one_component(archive) && ends_with(archive, ".pack") && archive.size() <= name_part_limit + 1 + 16 + 5,
	      "archive name '" + archive + "' is not one short name ending in .pack");
	const std::string folder = theme_folder_text(fuzz_themes_folder / std::filesystem::u8path(path_name));
	check(folder == fuzz_themes_folder.string() + "/" + path_name,
	      "theme folder text '" + folder + "' is not the theme's folder in the themes folder");
}

// A text the plug-in takes for an address of the service is one to Qt's reading of addresses as well: https,
// no user info, a host that is the service's domain or a name below it, the service's port.
void check_service_address(const std::string &text)
{
	if (!scope.is_service_address(text))
		return;
	const QUrl url(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
	const QString host = url.host(QUrl::FullyEncoded).toLower();
	const QString domain = QString::fromStdString(scope.domain());
	check(url.isValid() && url.scheme() == "https" && url.userInfo().isEmpty() &&
		      (host == domain || host.endsWith("." + domain)) && url.port(443) == scope.port(),
	      "'" + text + "' was taken for an address of the service");
}

// `text` as the theme's settings should have it: "<REPLACE|ME>" filled in everywhere, "<machine-token>"
// only where the token may go, left to right, nothing filled in read again.
std::string expected_text(const std::string &text, const std::string &folder, bool token_allowed)
{
	const std::string folder_text = folder_mark, token_mark = "<machine-token>";
	std::string out;
	for (size_t at = 0; at < text.size();) {
		if (text.compare(at, folder_text.size(), folder_text) == 0) {
			out += folder;
			at += folder_text.size();
		} else if (token_allowed && text.compare(at, token_mark.size(), token_mark) == 0) {
			out += token;
			at += token_mark.size();
		} else {
			out += text[at++];
		}
	}
	return out;
}

bool is_file_address(const std::string &text)
{
	return QString::fromStdString(text.substr(0, 5)).toLower() == "file:";
}

// Whether the theme means the text as a path: a file address, its folder or what begins with it, or a
// file setting's value that is no address of another scheme.
bool is_path_value(const std::string &key, const std::string &text)
{
	const std::string mark = folder_mark;
	const bool from_folder = text.compare(0, mark.size(), mark) == 0 &&
				 (text.size() == mark.size() || text[mark.size()] == '/' || text[mark.size()] == '\\');
	return is_file_address(text) || from_folder ||
	       (path_scope::is_file_setting(key) && !text.empty() && !path_scope::has_other_scheme(text));
}

std::string decoded(const std::string &text)
{
	return QUrl::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

// Whether the standard library, reading POSIX paths, has the path in the folder.
bool lies_in(const std::string &path, const std::string &folder)
{
	const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
	if (!normal.is_absolute())
		return false;
	const std::filesystem::path inside = std::filesystem::path(folder).lexically_normal();
	auto at = normal.begin();
	for (auto name = inside.begin(); name != inside.end(); ++name, ++at)
		if (at == normal.end() || *at != *name)
			return false;
	return true;
}

// A path the rewrite kept leads into the folder: as written and decoded; a file address as Qt reads it,
// '\' as '/' as a browser does, on this machine.
void check_kept_path(const std::string &path, const std::string &folder, const std::string &key)
{
	if (is_file_address(path)) {
		std::string slashed = path;
		std::replace(slashed.begin(), slashed.end(), '\\', '/');
		const QUrl url(QString::fromUtf8(slashed.data(), static_cast<int>(slashed.size())));
		const QString host = url.host().toLower();
		const std::string local = url.path(QUrl::FullyDecoded).toStdString();
		check(!url.isValid() || ((host.isEmpty() || host == "localhost") && lies_in(local, folder)),
		      "setting '" + key + "': the file address '" + path + "' leads out of the theme's folder");
		return;
	}
	check(lies_in(path, folder) && lies_in(decoded(path), decoded(folder)),
	      "setting '" + key + "': the path '" + path + "' leads out of the theme's folder");
}

// What kind of element owns a settings object.
struct element_kind {
	bool own = false;           // a source of the plug-in's own
	bool browser = false;       // a browser source by both its ids
	bool maybe_browser = false; // a browser source by either id
};

// A string setting: a path out of the folder emptied (and a plain path emptied only then), else filled in
// by the rule. Returns whether a token placeholder stayed.
bool check_text(const std::string &key, const std::string &text, const nlohmann::json &written,
		const std::string &folder, const element_kind &kind, bool top)
{
	check_service_address(text);
	check(written.is_string(), "setting '" + key + "' is no text");
	if (is_path_value(key, text)) {
		const std::string path = expected_text(text, folder, false);
		if (written.get_ref<const std::string &>().empty()) {
			check(path.empty() || is_file_address(path) || !lies_in(path, folder) ||
				      !lies_in(decoded(path), decoded(folder)),
			      "setting '" + key + "' was emptied, but '" + path + "' leads into the theme's folder");
			return false;
		}
		check_kept_path(path, folder, key);
	}
	const bool allowed = kind.own || (kind.browser && top && key == "url" && scope.is_service_address(text));
	check(written == expected_text(text, folder, allowed), "setting '" + key + "' is not filled in by the rule");
	return !allowed && text.find("<machine-token>") != std::string::npos;
}

// A file setting's list (a slide show's files): every text in it, at any depth, as written or emptied, and
// one kept leads into the folder unless it is an address of another scheme.
void check_file_list(const nlohmann::json &before, const nlohmann::json &after, const std::string &folder,
		     const std::string &key)
{
	check(after.type() == before.type() && after.size() == before.size(), "the list '" + key + "' changed");
	if (before.is_string()) {
		const auto &text = after.get_ref<const std::string &>();
		check(text.empty() || text == before, "a text of the list '" + key + "' changed");
		if (!text.empty() && !path_scope::has_other_scheme(text))
			check_kept_path(text, folder, key);
		return;
	}
	if (!before.is_structured()) {
		check(after == before, "the list '" + key + "' changed");
		return;
	}
	for (auto item = before.begin(), written = after.begin(); item != before.end(); ++item, ++written) {
		if (before.is_object())
			check(written.key() == item.key(), "the list '" + key + "' changed");
		check_file_list(item.value(), written.value(), folder, key);
	}
}

// Every string of a settings object (and of the objects inside it) filled in by the rule; a page's
// permission gone; everything else as it was. Returns whether a token placeholder stayed.
bool check_settings(const nlohmann::json &before, const nlohmann::json &after, const std::string &folder,
		    const element_kind &kind, bool top)
{
	check(after.is_object(), "settings are no object");
	const bool permission = top && kind.maybe_browser && before.contains("webpage_control_level");
	check(!(top && kind.maybe_browser) || !after.contains("webpage_control_level"), "a page kept its permission");
	check(after.size() + (permission ? 1 : 0) == before.size(), "settings gained or lost an item");
	bool kept = false;
	for (const auto &[key, value] : before.items()) {
		if (permission && key == "webpage_control_level")
			continue;
		const auto found = after.find(key);
		check(found != after.end(), "setting '" + key + "' is gone");
		if (value.is_object())
			kept |= check_settings(value, *found, folder, kind, false);
		else if (value.is_string())
			kept |= check_text(key, value.get_ref<const std::string &>(), *found, folder, kind, top);
		else if (value.is_array() && path_scope::is_file_setting(key))
			check_file_list(value, *found, folder, key);
		else
			check(*found == value, "setting '" + key + "' changed");
	}
	return kept;
}

std::string text_of(const nlohmann::json &item, const char *key)
{
	const auto found = item.find(key);
	return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// libobs makes the type "versioned_id" names, else the one "id" names: the plug-in's own sources and the
// token's browser sources by both ids; a page loses its permission by either.
element_kind kind_of(const nlohmann::json &item)
{
	const std::string id = text_of(item, "id");
	const std::string versioned = text_of(item, "versioned_id");
	element_kind kind;
	kind.own = token_scope::is_own_source_type(id) &&
		   token_scope::is_own_source_type(versioned.empty() ? id : versioned);
	kind.browser = id == "browser_source" && (versioned.empty() || versioned == "browser_source");
	kind.maybe_browser = id == "browser_source" || versioned == "browser_source";
	return kind;
}

void check_items(const nlohmann::json &before, const nlohmann::json &after, const std::string &folder, size_t &kept)
{
	check(after.is_array() && after.size() == before.size(), "an array of items changed its length");
	for (size_t i = 0; i < before.size(); ++i) {
		const auto &item = before[i];
		if (!item.is_object())
			continue;
		if (auto settings = item.find("settings"); settings != item.end() && settings->is_object())
			kept += check_settings(*settings, after[i].at("settings"), folder, kind_of(item), true);
		if (auto filters = item.find("filters"); filters != item.end() && filters->is_array())
			check_items(*filters, after[i].at("filters"), folder, kept);
	}
}

nlohmann::json parsed_json(obs_data_t *data)
{
	const char *written = obs_data_get_json(data);
	check(written != nullptr, "the collection has no JSON");
	try {
		return nlohmann::json::parse(written);
	} catch (const std::exception &failure) {
		fail(std::string("the collection is not JSON: ") + failure.what());
	}
}

// Scene data only, and what went is named.
void check_scene_data(const nlohmann::json &before, const nlohmann::json &after, std::vector<std::string> named)
{
	auto is_scene_data = [](const std::string &key) {
		return std::find(scene_data.begin(), scene_data.end(), key) != scene_data.end();
	};
	std::vector<std::string> dropped;
	for (const auto &[key, value] : before.items())
		if (!is_scene_data(key))
			dropped.push_back(key);
	for (const auto &[key, value] : after.items())
		check(is_scene_data(key), "the collection kept '" + key + "', which is no scene data");
	std::sort(named.begin(), named.end());
	check(named == dropped, "what was left out of the collection is not all named");
}

void check_rewrite(const std::string &json, const std::string &collection, const std::string &folder)
{
	OBSDataAutoRelease data = obs_data_create_from_json(json.c_str());
	if (!data)
		return;
	const nlohmann::json before = parsed_json(data);
	const auto rewrite = rewrite_collection(data, collection, {folder, token, scope});
	const nlohmann::json parsed = parsed_json(data);
	check(parsed.is_object(), "the rewritten collection is not an object");
	check_scene_data(before, parsed, rewrite.dropped);
	// libobs takes the name as a C string: it ends at a NUL.
	const std::string name = collection.substr(0, collection.find('\0'));
	if (valid_utf8(name))
		check(parsed.value("name", std::string()) == name, "the collection is not named '" + name + "'");
	size_t kept_in_settings = 0;
	for (const char *key : {"groups", "sources", "transitions"})
		if (auto items = before.find(key); items != before.end() && items->is_array())
			check_items(*items, parsed.at(key), folder, kept_in_settings);
	check(rewrite.kept_token.size() == kept_in_settings,
	      "the sources that kept a token placeholder are not all named");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	const auto config = start_libobs();
	std::filesystem::create_directories(config);
	write_file(config / "config.json", std::string("{\"UniqueId\": \"") + token + "\"}");
	vexra::configuration::initialize();
	scope = token_scope::current();
	fuzz_themes_folder = config / "themes";
	scenes_folder = private_folder() / "basic" / "scenes";
	std::filesystem::create_directories(fuzz_themes_folder);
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
		      theme_folder_text(fuzz_themes_folder / std::filesystem::u8path(path_name_of(name))));
	return 0;
}

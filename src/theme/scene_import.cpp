#include "theme/scene_import.hpp"

#include <algorithm>
#include <array>
#include <cwctype>
#include <memory>
#include <system_error>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QTextBoundaryFinder>

#include <obs.hpp>
#include <util/platform.h>

#include "util/utf8.hpp"

namespace vexra::theme {
namespace {
constexpr char theme_folder_placeholder[] = "<REPLACE|ME>";
constexpr char machine_token_placeholder[] = "<machine-token>";
constexpr char no_characters_left[] = "characters_only";
constexpr char browser_source_type[] = "browser_source";
// obs-browser's setting for what a page may do with OBS (read its state, switch scenes, start outputs):
// without it a page gets obs-browser's default.
constexpr char page_permission_key[] = "webpage_control_level";
constexpr char address_key[] = "url";
// What OBS 29 to 32 write into a scene collection that describes its scenes: names, the scenes' order and
// the current ones, the sources (scenes among them), groups and transitions with the current one and its
// duration, quick transitions, OBS 32's canvases, and what OBS needs to read the scene items' positions of
// another version (the collection's format version and the canvas size it was made for).
constexpr std::array<std::string_view, 14> scene_data_keys = {
	"name",        "current_scene",       "current_program_scene", "scene_order",       "sources",  "groups",
	"transitions", "current_transition",  "transition_duration",   "quick_transitions", "canvases", "version",
	"resolution",  "migration_resolution"};

// `text` with "<REPLACE|ME>" filled in, and "<machine-token>" too when there is a `token`, in one pass:
// what is filled in is never read again for placeholders.
std::string filled(const std::string &text, const std::string &theme_folder, const std::string *token, bool &changed,
		   bool &kept_token)
{
	const std::string_view folder_mark = theme_folder_placeholder;
	const std::string_view token_mark = machine_token_placeholder;
	std::string out;
	size_t done = 0;
	for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
		const std::string_view rest = std::string_view(text).substr(at);
		const bool folder_here = rest.substr(0, folder_mark.size()) == folder_mark;
		const bool token_here = !folder_here && rest.substr(0, token_mark.size()) == token_mark;
		if (!folder_here && !token_here) {
			++at;
			continue;
		}
		const size_t length = folder_here ? folder_mark.size() : token_mark.size();
		if (token_here && !token) {
			kept_token = true;
		} else {
			out.append(text, done, at - done).append(folder_here ? theme_folder : *token);
			done = at + length;
		}
		at += length;
	}
	if (done == 0)
		return text;
	changed = true;
	return out.append(text, done, std::string::npos);
}

struct item_release {
	void operator()(obs_data_item_t *item) const { obs_data_item_release(&item); }
};
using data_item = std::unique_ptr<obs_data_item_t, item_release>;

// libobs (29.1 and later) moves an item whose string grows to the end of the object's item list, so a walk
// that changes items as it goes ends early and leaves the rest unchanged. The keys are taken first.
std::vector<std::string> keys_of(obs_data_t *settings)
{
	std::vector<std::string> keys;
	// obs_data_item_next releases the item it leaves and ends on null.
	for (obs_data_item_t *item = obs_data_first(settings); item; obs_data_item_next(&item))
		keys.emplace_back(obs_data_item_get_name(item));
	return keys;
}

bool path_exists(const std::filesystem::path &path)
{
	std::error_code error;
	auto state = std::filesystem::status(path, error);
	if (error && error != std::errc::no_such_file_or_directory)
		throw std::filesystem::filesystem_error("exists", path, error);
	return std::filesystem::exists(state);
}

// Whether libobs makes the item one of `type`: it takes "versioned_id" when there is one, and "id" names
// the type when that one is missing. Both must be of the type for what only that type gets.
bool is_of_type(obs_data_t *item, bool (*of_type)(std::string_view))
{
	const char *versioned = obs_data_get_string(item, "versioned_id");
	return of_type(obs_data_get_string(item, "id")) && (!*versioned || of_type(versioned));
}

bool is_browser_type(std::string_view id)
{
	return id == browser_source_type;
}

// Either id names a browser source: what no page should have goes, whichever type libobs makes.
bool may_be_browser_source(obs_data_t *item)
{
	return is_browser_type(obs_data_get_string(item, "id")) ||
	       is_browser_type(obs_data_get_string(item, "versioned_id"));
}

// `text` with "<REPLACE|ME>" filled in and nothing else: the path the text names.
std::string folder_filled(const std::string &text, const std::string &theme_folder)
{
	bool changed = false;
	bool kept_token = false;
	return filled(text, theme_folder, nullptr, changed, kept_token);
}

// Whether the theme means `text` as a path: a file address, the theme's folder or a path beginning with
// it, or in a setting that names a file, anything but an address of another scheme (a relative path
// there is relative to OBS's working folder, outside the theme's). Any other text (a text source's text, a
// page's address, shader code) is shown or used as it stands, and never read as a path.
bool is_path_value(std::string_view key, std::string_view text)
{
	if (path_scope::is_file_address(text))
		return true;
	const std::string_view mark = theme_folder_placeholder;
	if (text.substr(0, mark.size()) == mark &&
	    (text.size() == mark.size() || text[mark.size()] == '/' || text[mark.size()] == '\\'))
		return true;
	return path_scope::is_file_setting(key) && !text.empty() && !path_scope::has_other_scheme(text);
}

// How one element's settings are rewritten, and where what the rewrite did is noted.
struct element_rules {
	const placeholder_values &values;
	const path_scope &paths;
	collection_rewrite &report;
	std::string name;
	// A source of the plug-in's own: the token anywhere in its settings.
	bool token_anywhere = false;
	// A browser source: the token in its own address, when that is the service's.
	bool token_in_address = false;
};

// In a file setting's array (an image slide show's files, a media playlist), placeholders are not filled:
// every text in it is a path as written, and one that leads out of the theme's folder is emptied.
void empty_outside_paths(obs_data_array_t *array, const element_rules &rules, const std::string &setting);

void empty_outside_paths(obs_data_t *object, const element_rules &rules, const std::string &setting, bool &emptied)
{
	for (const std::string &key : keys_of(object)) {
		std::string text;
		{
			data_item item(obs_data_item_byname(object, key.c_str()));
			if (!item)
				continue;
			const auto type = obs_data_item_gettype(item.get());
			if (type == OBS_DATA_OBJECT) {
				OBSDataAutoRelease inner = obs_data_item_get_obj(item.get());
				if (inner)
					empty_outside_paths(inner, rules, setting, emptied);
				continue;
			}
			if (type == OBS_DATA_ARRAY) {
				OBSDataArrayAutoRelease inner = obs_data_item_get_array(item.get());
				if (inner)
					empty_outside_paths(inner, rules, setting);
				continue;
			}
			if (type != OBS_DATA_STRING)
				continue;
			text = obs_data_item_get_string(item.get());
		}
		if (text.empty() || path_scope::has_other_scheme(text) || rules.paths.leads_inside(text))
			continue;
		obs_data_set_string(object, key.c_str(), "");
		emptied = true;
	}
}

void empty_outside_paths(obs_data_array_t *array, const element_rules &rules, const std::string &setting)
{
	bool emptied = false;
	const size_t count = obs_data_array_count(array);
	for (size_t i = 0; i < count; ++i) {
		OBSDataAutoRelease item = obs_data_array_item(array, i);
		if (item)
			empty_outside_paths(item, rules, setting, emptied);
	}
	if (emptied)
		rules.report.outside_paths.push_back(rules.name + ": " + setting);
}

// In every string of `settings` and of the objects inside it (not inside arrays): "<REPLACE|ME>" becomes
// the theme folder, and "<machine-token>" the token where `rules` let it go; a path that leads out of the
// theme's folder is emptied. `prefix`: where `settings` lies in the element's settings ("" at the top).
// Returns whether a "<machine-token>" was kept.
bool replace_placeholders(obs_data_t *settings, const element_rules &rules, const std::string &prefix)
{
	const placeholder_values &values = rules.values;
	bool kept_token = false;
	for (const std::string &key : keys_of(settings)) {
		std::string text;
		OBSDataAutoRelease inner;
		OBSDataArrayAutoRelease array;
		{
			// libobs may move an item whose string grows: none is held while one is set.
			data_item item(obs_data_item_byname(settings, key.c_str()));
			if (!item)
				continue;
			const auto type = obs_data_item_gettype(item.get());
			if (type == OBS_DATA_STRING)
				text = obs_data_item_get_string(item.get());
			else if (type == OBS_DATA_OBJECT)
				inner = obs_data_item_get_obj(item.get());
			else if (type == OBS_DATA_ARRAY && path_scope::is_file_setting(key))
				array = obs_data_item_get_array(item.get());
			else
				continue;
		}
		if (inner) {
			kept_token |= replace_placeholders(inner, rules, prefix + key + "/");
			continue;
		}
		if (array) {
			empty_outside_paths(array, rules, prefix + key);
			continue;
		}
		if (is_path_value(key, text) && !rules.paths.leads_inside(folder_filled(text, values.theme_folder))) {
			obs_data_set_string(settings, key.c_str(), "");
			rules.report.outside_paths.push_back(rules.name + ": " + prefix + key);
			continue;
		}
		// Judged as the theme wrote it: nothing filled in can make an address the service's.
		const bool token_here = rules.token_anywhere ||
					(rules.token_in_address && prefix.empty() && key == address_key &&
					 values.scope.is_service_address(text));
		bool changed = false;
		text = filled(text, values.theme_folder, token_here ? &values.token : nullptr, changed, kept_token);
		if (changed)
			obs_data_set_string(settings, key.c_str(), text.c_str());
	}
	return kept_token;
}

// Each element's "settings", then its "filters", which are elements themselves. `parent`: the name of the
// source whose filters these are, empty for the collection's own arrays.
void rewrite_items(obs_data_array_t *items, const placeholder_values &values, const path_scope &paths,
		   const std::string &parent, collection_rewrite &report)
{
	size_t count = obs_data_array_count(items);
	for (size_t i = 0; i < count; ++i) {
		OBSDataAutoRelease item = obs_data_array_item(items, i);
		if (!item)
			continue;
		element_rules rules{values, paths, report, obs_data_get_string(item, "name")};
		if (!parent.empty())
			rules.name = parent + ": " + rules.name;
		rules.token_anywhere = is_of_type(item, token_scope::is_own_source_type);
		rules.token_in_address = is_of_type(item, is_browser_type);
		OBSDataAutoRelease settings = obs_data_get_obj(item, "settings");
		if (settings && may_be_browser_source(item)) {
			data_item permission(obs_data_item_byname(settings, page_permission_key));
			if (permission) {
				permission.reset();
				obs_data_erase(settings, page_permission_key);
				report.page_permissions.push_back(rules.name);
			}
		}
		if (settings && replace_placeholders(settings, rules, ""))
			report.kept_token.push_back(rules.name);
		OBSDataArrayAutoRelease filters = obs_data_get_array(item, "filters");
		if (filters)
			rewrite_items(filters, values, paths, rules.name, report);
	}
}

// A theme brings scenes: what would start tools, scripts, outputs or windows stays out of the collection.
void keep_scene_data(obs_data_t *data, collection_rewrite &report)
{
	for (const std::string &key : keys_of(data)) {
		if (is_scene_data_key(key))
			continue;
		obs_data_erase(data, key.c_str());
		report.dropped.push_back(key);
	}
}
} // namespace

std::string file_safe_name(const std::string &name)
{
	std::string text = name;
	size_t length = os_utf8_to_wcs(text.c_str(), text.size(), nullptr, 0);
	// Bytes that are no UTF-8 (and NULs, which libobs does not convert) are no letters either: they go like
	// any other character, and never pass through unchanged with the '/' or ".." beside them.
	if (length == 0 && !text.empty()) {
		QString readable = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
		text = readable.remove(QChar(0)).toStdString();
		length = os_utf8_to_wcs(text.c_str(), text.size(), nullptr, 0);
	}
	if (length == 0)
		return no_characters_left;
	std::wstring wide(length, L'\0');
	os_utf8_to_wcs(text.c_str(), text.size(), wide.data(), length + 1);

	for (size_t i = wide.size(); i > 0; --i) {
		wchar_t &c = wide[i - 1];
		if (std::iswspace(static_cast<wint_t>(c)))
			c = L'_';
		else if (c != L'_' && !std::iswalnum(static_cast<wint_t>(c)))
			wide.erase(i - 1, 1);
	}
	if (wide.empty())
		return no_characters_left;

	size_t narrow_length = os_wcs_to_utf8(wide.c_str(), wide.size(), nullptr, 0);
	if (narrow_length == 0)
		return no_characters_left;
	std::string safe(narrow_length, '\0');
	os_wcs_to_utf8(wide.c_str(), wide.size(), safe.data(), narrow_length + 1);
	return safe;
}

std::string unique_collection_name(const std::set<std::string> &taken, const std::string &name)
{
	std::string candidate = name;
	for (unsigned long long n = 1; taken.count(candidate); ++n)
		candidate = name + " (" + std::to_string(n) + ")";
	return candidate;
}

std::string name_part(const std::string &name, size_t limit)
{
	if (name.size() <= limit)
		return name;
	// Before the byte that begins the code point across the limit.
	auto code_point_cut = [&] {
		size_t cut = limit;
		while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
			--cut;
		return name.substr(0, cut);
	};
	const QByteArray bytes(name.data(), static_cast<int>(name.size()));
	const QString text = QString::fromUtf8(bytes);
	if (text.toUtf8() != bytes) // not UTF-8: no characters to keep together
		return code_point_cut();
	QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
	size_t kept = 0;
	for (int end = 0, next = characters.toNextBoundary(); next > 0;
	     end = next, next = characters.toNextBoundary()) {
		const size_t size = static_cast<size_t>(text.mid(end, next - end).toUtf8().size());
		if (kept + size > limit)
			break;
		kept += size;
	}
	return kept > 0 ? name.substr(0, kept) : code_point_cut();
}

std::filesystem::path unique_collection_file(const std::filesystem::path &folder, const std::string &full_stem)
{
	const std::string stem = name_part(full_stem);
	auto candidate = folder / std::filesystem::u8path(stem + ".json");
	for (unsigned long long n = 1; path_exists(candidate); ++n)
		candidate = folder / std::filesystem::u8path(stem + std::to_string(n) + ".json");
	return candidate;
}

std::set<std::filesystem::path> collection_files(const std::filesystem::path &folder)
{
	std::set<std::filesystem::path> files;
	std::error_code error;
	for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
		if (it->path().extension() == ".json")
			files.insert(it->path());
	}
	return files;
}

std::filesystem::path new_collection_file(const std::filesystem::path &folder, const std::string &name,
					  const std::set<std::filesystem::path> &known)
{
	for (auto &file : collection_files(folder)) {
		if (known.count(file))
			continue;
		OBSDataAutoRelease data = obs_data_create_from_json_file(util::utf8(file).c_str());
		if (data && name == obs_data_get_string(data, "name"))
			return file;
	}
	return {};
}

std::string theme_folder_text(const std::filesystem::path &theme_path)
{
	auto folder = std::filesystem::absolute(theme_path).lexically_normal();
	if (!folder.has_filename() && folder.has_relative_path())
		folder = folder.parent_path();
	folder.make_preferred();
	return util::utf8(folder);
}

bool is_scene_data_key(std::string_view key)
{
	return std::find(scene_data_keys.begin(), scene_data_keys.end(), key) != scene_data_keys.end();
}

collection_rewrite rewrite_collection(obs_data_t *data, const std::string &collection_name,
				      const placeholder_values &values)
{
	collection_rewrite report;
	keep_scene_data(data, report);
	const path_scope paths(values.theme_folder, values.style);
	for (const char *key : {"groups", "sources", "transitions"}) {
		OBSDataArrayAutoRelease items = obs_data_get_array(data, key);
		if (items)
			rewrite_items(items, values, paths, "", report);
	}
	obs_data_set_string(data, "name", collection_name.c_str());
	return report;
}

} // namespace vexra::theme

#include "theme/scene_import.hpp"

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

// Whether libobs makes the item a source of the plug-in's own: it takes "versioned_id" when there is one.
bool is_own_source(obs_data_t *item)
{
	const char *versioned = obs_data_get_string(item, "versioned_id");
	return token_scope::is_own_source_type(obs_data_get_string(item, "id")) &&
	       (!*versioned || token_scope::is_own_source_type(versioned));
}

// Each element's "settings", then its "filters", which are elements themselves. `parent`: the name of the
// source whose filters these are, empty for the collection's own arrays.
void rewrite_items(obs_data_array_t *items, const placeholder_values &values, const std::string &parent,
		   std::vector<std::string> &kept_token)
{
	size_t count = obs_data_array_count(items);
	for (size_t i = 0; i < count; ++i) {
		OBSDataAutoRelease item = obs_data_array_item(items, i);
		if (!item)
			continue;
		std::string name = obs_data_get_string(item, "name");
		if (!parent.empty())
			name = parent + ": " + name;
		OBSDataAutoRelease settings = obs_data_get_obj(item, "settings");
		if (settings && replace_placeholders(settings, values, is_own_source(item)))
			kept_token.push_back(name);
		OBSDataArrayAutoRelease filters = obs_data_get_array(item, "filters");
		if (filters)
			rewrite_items(filters, values, name, kept_token);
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

std::vector<std::string> rewrite_collection(obs_data_t *data, const std::string &collection_name,
					    const placeholder_values &values)
{
	std::vector<std::string> kept_token;
	for (const char *key : {"groups", "sources", "transitions"}) {
		OBSDataArrayAutoRelease items = obs_data_get_array(data, key);
		if (items)
			rewrite_items(items, values, "", kept_token);
	}
	obs_data_set_string(data, "name", collection_name.c_str());
	return kept_token;
}

bool replace_placeholders(obs_data_t *settings, const placeholder_values &values, bool token_anywhere)
{
	bool kept_token = false;
	for (const std::string &key : keys_of(settings)) {
		std::string text;
		OBSDataAutoRelease inner;
		{
			// libobs may move an item whose string grows: none is held while one is set.
			data_item item(obs_data_item_byname(settings, key.c_str()));
			if (!item)
				continue;
			if (obs_data_item_gettype(item.get()) == OBS_DATA_STRING)
				text = obs_data_item_get_string(item.get());
			else if (obs_data_item_gettype(item.get()) == OBS_DATA_OBJECT)
				inner = obs_data_item_get_obj(item.get());
			else
				continue;
		}
		if (inner) {
			kept_token |= replace_placeholders(inner, values, token_anywhere);
			continue;
		}
		// Judged as the theme wrote it: nothing filled in can make an address the service's.
		const bool token_here = token_anywhere || values.scope.is_service_address(text);
		bool changed = false;
		text = filled(text, values.theme_folder, token_here ? &values.token : nullptr, changed, kept_token);
		if (changed)
			obs_data_set_string(settings, key.c_str(), text.c_str());
	}
	return kept_token;
}

} // namespace vexra::theme

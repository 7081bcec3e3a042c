#include "theme/path_scope.hpp"

#include <algorithm>
#include <array>

namespace vexra::theme {
namespace {
constexpr std::string_view file_scheme = "file:";
constexpr std::string_view local_host = "localhost";
// Words of a settings key that say it names a file or folder.
constexpr std::array<std::string_view, 12> file_words = {"file",     "files",     "filename",  "filenames",
							 "filepath", "filepaths", "path",      "paths",
							 "folder",   "folders",   "directory", "playlist"};
// Names Windows opens as devices in any folder, with any extension.
constexpr std::array<std::string_view, 24> device_names = {"CON",  "PRN",  "AUX",  "NUL",  "COM1",   "COM2",
							   "COM3", "COM4", "COM5", "COM6", "COM7",   "COM8",
							   "COM9", "LPT1", "LPT2", "LPT3", "LPT4",   "LPT5",
							   "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$"};
// COM and LPT with a superscript one, two or three (UTF-8) are devices too.
constexpr std::array<std::string_view, 3> superscript_digits = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

char lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c)
{
	return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_letter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

bool same_ignoring_case(std::string_view a, std::string_view b)
{
	return a.size() == b.size() &&
	       std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

int hex_value(char c)
{
	if (is_digit(c))
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

bool is_windows_device(std::string_view name)
{
	std::string stem(name.substr(0, name.find('.')));
	while (!stem.empty() && stem.back() == ' ')
		stem.pop_back();
	std::transform(stem.begin(), stem.end(), stem.begin(), upper);
	if (std::find(device_names.begin(), device_names.end(), stem) != device_names.end())
		return true;
	return stem.size() == 5 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
	       std::find(superscript_digits.begin(), superscript_digits.end(), std::string_view(stem).substr(3)) !=
		       superscript_digits.end();
}

// A name Windows may read otherwise than it is written: it drops dots and spaces at the end, ':' names a
// stream or a drive, and some characters are no part of any name.
bool plain_windows_name(std::string_view name)
{
	if (name.back() == '.' || name.back() == ' ')
		return false;
	for (char c : name) {
		const auto byte = static_cast<unsigned char>(c);
		if (byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
			return false;
	}
	return !is_windows_device(name);
}

// Adds the names of `rest` to `path`, separated by any of `separators`.
void add_names(lexical_path &path, std::string_view rest, std::string_view separators, path_style style)
{
	size_t at = 0;
	while (at <= rest.size()) {
		const size_t end = std::min(rest.find_first_of(separators, at), rest.size());
		const std::string_view name = rest.substr(at, end - at);
		at = end + 1;
		if (name.empty() || name == ".")
			continue;
		if (name == "..") {
			if (!path.names.empty() && path.names.back() != "..")
				path.names.pop_back();
			else if (path.root.empty())
				path.names.emplace_back(name); // a relative path that goes up stays one
			continue;
		}
		if (style == path_style::windows && !plain_windows_name(name))
			path.plain = false;
		path.names.emplace_back(name);
	}
}

lexical_path read_windows(std::string_view text)
{
	std::string path_text(text);
	std::replace(path_text.begin(), path_text.end(), '/', '\\');
	const std::string_view rest = path_text;
	lexical_path path;
	constexpr std::string_view separators = "\\";
	// "\\?\", "\\.\" and "\??\" hand the path to the system as it stands, or name a device.
	if (rest.size() >= 4 && rest[0] == '\\' && (rest[1] == '\\' || rest[1] == '?') &&
	    (rest[2] == '?' || rest[2] == '.') && rest[3] == '\\') {
		path.plain = false;
		path.root = std::string(rest.substr(0, 4));
		add_names(path, rest.substr(4), separators, path_style::windows);
		return path;
	}
	if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\') {
		// A server's share: the server and the share are the root.
		const size_t server_end = std::min(rest.find('\\', 2), rest.size());
		const size_t share_end = std::min(rest.find('\\', server_end + 1), rest.size());
		const std::string_view server = rest.substr(2, server_end - 2);
		const std::string_view share =
			server_end < rest.size() ? rest.substr(server_end + 1, share_end - server_end - 1) : "";
		if (server.empty() || share.empty())
			path.plain = false;
		path.root = "\\\\" + std::string(server) + "\\" + std::string(share);
		add_names(path, share_end < rest.size() ? rest.substr(share_end + 1) : "", separators,
			  path_style::windows);
		return path;
	}
	if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') {
		if (rest.size() >= 3 && rest[2] == '\\') {
			path.root = std::string(1, upper(rest[0])) + ":\\";
			add_names(path, rest.substr(3), separators, path_style::windows);
		} else {
			// "C:name" is relative to the folder the process last used on that drive.
			path.plain = false;
			add_names(path, rest.substr(2), separators, path_style::windows);
		}
		return path;
	}
	if (!rest.empty() && rest[0] == '\\') {
		path.root = "\\"; // the root of whichever drive is current
		add_names(path, rest.substr(1), separators, path_style::windows);
		return path;
	}
	add_names(path, rest, separators, path_style::windows);
	return path;
}
} // namespace

lexical_path read_lexically(std::string_view text, path_style style)
{
	if (style == path_style::windows)
		return read_windows(text);
	lexical_path path;
	if (!text.empty() && text[0] == '/')
		path.root = "/";
	add_names(path, text, "/", path_style::posix);
	return path;
}

std::string percent_decoded(std::string_view text)
{
	std::string decoded;
	decoded.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '%' && i + 2 < text.size()) {
			const int high = hex_value(text[i + 1]);
			const int low = hex_value(text[i + 2]);
			if (high >= 0 && low >= 0) {
				decoded.push_back(static_cast<char>(high * 16 + low));
				i += 2;
				continue;
			}
		}
		decoded.push_back(text[i]);
	}
	return decoded;
}

std::optional<std::string> file_address_path(std::string_view text, bool decode, path_style style)
{
	if (!path_scope::is_file_address(text))
		return std::nullopt;
	std::string rest(text.substr(file_scheme.size()));
	rest.resize(std::min(rest.find_first_of("?#"), rest.size()));
	// A browser reads '\' in a file address as '/'.
	std::replace(rest.begin(), rest.end(), '\\', '/');
	auto drive_at = [](const std::string &path, size_t at) {
		return path.size() >= at + 2 && is_letter(path[at]) && (path[at + 1] == ':' || path[at + 1] == '|') &&
		       (path.size() == at + 2 || path[at + 2] == '/' || path[at + 2] == '\\');
	};
	std::string path = rest;
	if (rest.compare(0, 2, "//") == 0) {
		// The host as written: only "localhost" and none at all are this machine.
		const size_t host_end = std::min(rest.find('/', 2), rest.size());
		const std::string host = rest.substr(2, host_end - 2);
		if (host.empty() || same_ignoring_case(host, local_host))
			path = rest.substr(host_end);
		else if (drive_at(rest, 2))
			path = "/" + rest.substr(2); // "file://C:/..." is the drive's path
		else
			return "//" + host + (decode ? percent_decoded(rest.substr(host_end)) : rest.substr(host_end));
	}
	if (decode)
		path = percent_decoded(path);
	if (style == path_style::windows) {
		if (!path.empty() && path[0] == '/' && drive_at(path, 1))
			path.erase(0, 1);
		if (drive_at(path, 0))
			path[1] = ':';
	}
	return path;
}

path_scope::path_scope(std::string_view folder, path_style style)
	: _folder(read_lexically(folder, style)),
	  _decoded_folder(read_lexically(percent_decoded(folder), style)),
	  _style(style)
{
}

bool path_scope::leads_inside(std::string_view text) const
{
	// A browser decodes a file address's escapes to find the file: in the folder as it is named.
	if (is_file_address(text)) {
		const auto path = file_address_path(text, true, _style);
		return path && names_inside(*path, _folder);
	}
	// A path as it stands, and as whatever takes it for part of an address reads it.
	return names_inside(text, _folder) && names_inside(percent_decoded(text), _decoded_folder);
}

bool path_scope::names_inside(std::string_view text, const lexical_path &folder) const
{
	const lexical_path path = read_lexically(text, _style);
	return folder.plain && path.plain && !folder.root.empty() && path.root == folder.root &&
	       path.names.size() >= folder.names.size() &&
	       std::equal(folder.names.begin(), folder.names.end(), path.names.begin());
}

bool path_scope::is_file_setting(std::string_view key)
{
	// Words end at anything but a letter or digit, and where a lower-case letter meets an upper-case one.
	std::string word;
	auto ends_here = [&] {
		const bool found = std::find(file_words.begin(), file_words.end(), word) != file_words.end();
		word.clear();
		return found;
	};
	for (size_t i = 0; i < key.size(); ++i) {
		const char c = key[i];
		if (!is_letter(c) && !is_digit(c)) {
			if (ends_here())
				return true;
			continue;
		}
		if (i > 0 && c >= 'A' && c <= 'Z' && key[i - 1] >= 'a' && key[i - 1] <= 'z' && ends_here())
			return true;
		word.push_back(lower(c));
	}
	return ends_here();
}

bool path_scope::is_file_address(std::string_view text)
{
	return text.size() >= file_scheme.size() && same_ignoring_case(text.substr(0, file_scheme.size()), file_scheme);
}

bool path_scope::has_other_scheme(std::string_view text)
{
	if (text.empty() || !is_letter(text[0]))
		return false;
	size_t at = 1;
	while (at < text.size() &&
	       (is_letter(text[at]) || is_digit(text[at]) || text[at] == '+' || text[at] == '-' || text[at] == '.'))
		++at;
	return at >= 2 && at < text.size() && text[at] == ':' && !is_file_address(text);
}

} // namespace vexra::theme

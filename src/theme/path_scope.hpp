#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexra::theme {

// How a system reads a path: Windows takes both separators, drive letters and server shares, and drops
// the dots and spaces at the end of a name; elsewhere only '/' separates.
enum class path_style { posix, windows };
#ifdef _WIN32
constexpr path_style native_path_style = path_style::windows;
#else
constexpr path_style native_path_style = path_style::posix;
#endif

// A path worked out from its text alone, as the system does before it looks at any file: "." and empty
// names gone, ".." taking away the name before it (never the root).
struct lexical_path {
	// "/" on POSIX; "C:\" (upper-case letter) or "\\server\share" or "\" (the current drive) on Windows;
	// empty for a relative path.
	std::string root;
	std::vector<std::string> names;
	// False when the system may read a name otherwise than it is written (Windows: a dot or space at its
	// end, a ':', a device name, "\\?\" and "\\.\" forms): such a path is taken for none in particular.
	bool plain = true;
};
lexical_path read_lexically(std::string_view text, path_style style);

// The text with every %XX escape decoded (a malformed one stays as it is).
std::string percent_decoded(std::string_view text);

// The path a file address ("file:...") names, as a browser reads it: '\' is '/', the query and fragment
// are cut off, a host other than "localhost" becomes a server share ("//host/path"), a drive letter
// ("/C:/", "/C|/") leads the path on Windows. Escapes of the path (never of the host) are decoded when
// `decode`. Nothing for any other text.
std::optional<std::string> file_address_path(std::string_view text, bool decode, path_style style);

// Where a theme's settings may lead: into its own folder, nowhere else. A theme is made for every machine
// and cannot know a file of this one; "<REPLACE|ME>/../../config.json" would show the plug-in's settings.
class path_scope {
public:
	// `folder`: the theme's folder, absolute.
	explicit path_scope(std::string_view folder, path_style style = native_path_style);

	// Whether `text`, a path or a file address, names the folder or something in it. A file address is
	// read as a browser reads it, escapes decoded ("%2e%2e" is ".."); a path both as written and decoded.
	bool leads_inside(std::string_view text) const;

	// A setting that names a file or folder, by the words of its key: "file", "local_file", "text_file",
	// "image_path", "shader_file_name", "files", "playlist", ...
	static bool is_file_setting(std::string_view key);
	// "file:..." in any case.
	static bool is_file_address(std::string_view text);
	// An address of a scheme other than "file" ("https:", "rtmp:", "data:"): no path of this machine. A
	// single letter before ':' is a drive.
	static bool has_other_scheme(std::string_view text);

private:
	bool names_inside(std::string_view path, const lexical_path &folder) const;

	lexical_path _folder;
	lexical_path _decoded_folder;
	path_style _style;
};

} // namespace vexra::theme

/*
 * Takes an entry name through two stages: the whole text is checked as UTF-8 without control
 * characters, then cut at separators and each part held against Windows naming rules. A check
 * answers null when it finds nothing, or a fixed text that portable_entry_path copies into
 * `reason` before it stops. Nothing here asks the file system, so the same name gives the same
 * answer on each platform.
 */
#include "util/entry_name.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace vexra::util {
namespace {
constexpr std::string_view windows_forbidden = "<>:\"|?*";
constexpr std::array<std::string_view, 4> device_names = {"CON", "PRN", "AUX", "NUL"};
constexpr std::array<std::string_view, 2> numbered_device_names = {"COM", "LPT"};
// Windows takes the superscript digits one, two and three (as in Latin-1) for device numbers as well.
constexpr std::array<std::string_view, 3> superscript_device_numbers = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

bool is_separator(char c)
{
	return c == '/' || c == '\\';
}

bool is_control(char32_t c)
{
	// Tested on the decoded code point, because 0x80 to 0x9f take two bytes in UTF-8 and would be
	// missed byte by byte.
	return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Also refuses control characters.
const char *check_characters(std::string_view text)
{
	for (size_t i = 0; i < text.size();) {
		const auto lead = static_cast<unsigned char>(text[i]);
		size_t length = lead < 0x80             ? 1
				: (lead & 0xe0) == 0xc0 ? 2
				: (lead & 0xf0) == 0xe0 ? 3
				: (lead & 0xf8) == 0xf0 ? 4
							: 0;
		if (length == 0 || i + length > text.size())
			return "not valid UTF-8";
		// The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4.
		// The bytes C2 B9 give 2, then (2 << 6) | 0x39 = 0xB9.
		char32_t code = length == 1 ? lead : lead & (0x7f >> length);
		for (size_t k = 1; k < length; ++k) {
			const auto next = static_cast<unsigned char>(text[i + k]);
			if ((next & 0xc0) != 0x80)
				return "not valid UTF-8";
			code = (code << 6) | (next & 0x3f);
		}
		// Indexed by length. C0 AF decodes to 0x2F, a '/', but two bytes must reach 0x80, so this
		// hidden separator is refused.
		static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
		if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
			return "not valid UTF-8";
		if (is_control(code))
			return "a control character";
		i += length;
	}
	return nullptr;
}

std::string upper_ascii(std::string_view text)
{
	std::string out(text);
	std::transform(out.begin(), out.end(), out.begin(),
		       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
	return out;
}

// Windows opens a device for these names, whatever extension follows and with spaces before it.
bool is_device_name(std::string_view part)
{
	// Cuts at the first dot, so "nul.tar.gz" is judged as "nul"; without a dot the whole part
	// stays.
	std::string_view base = part.substr(0, part.find('.'));
	while (!base.empty() && base.back() == ' ')
		base.remove_suffix(1);
	const std::string upper = upper_ascii(base);
	if (std::find(device_names.begin(), device_names.end(), upper) != device_names.end())
		return true;
	if (upper.size() < 4 || std::find(numbered_device_names.begin(), numbered_device_names.end(),
					  upper.substr(0, 3)) == numbered_device_names.end())
		return false;
	// At least four bytes are certain here. "COM1" leaves "1" and is a device; "COM10" leaves "10"
	// and is not.
	const std::string_view number = base.substr(3);
	return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
	       std::find(superscript_device_numbers.begin(), superscript_device_numbers.end(), number) !=
		       superscript_device_numbers.end();
}

const char *check_part(std::string_view part)
{
	if (part.find_first_of(windows_forbidden) != std::string_view::npos)
		return part.find(':') != std::string_view::npos ? "a ':' (a drive or a stream on Windows)"
								: "a character Windows does not allow in names";
	// back() needs a non-empty part; the caller skips empty ones first.
	if (part.back() == '.' || part.back() == ' ')
		return "a name ending with a dot or a space";
	if (is_device_name(part))
		return "a device name on Windows";
	return nullptr;
}
} // namespace

bool names_folder(std::string_view name)
{
	return !name.empty() && is_separator(name.back());
}

std::optional<std::string> portable_entry_path(std::string_view name, std::string &reason)
{
	if (const char *wrong = check_characters(name)) {
		reason = wrong;
		return std::nullopt;
	}
	if (!name.empty() && is_separator(name.front())) {
		reason = "an absolute path";
		return std::nullopt;
	}
	std::vector<std::string_view> parts;
	size_t start = 0;
	// The `<=` lets an empty name or a trailing separator yield one last empty part, which is
	// skipped; start then passes the size and the loop ends.
	while (start <= name.size()) {
		size_t end = start;
		while (end < name.size() && !is_separator(name[end]))
			++end;
		std::string_view part = name.substr(start, end - start);
		start = end + 1;
		if (part.empty() || part == ".")
			continue;
		// Must come before check_part, which would refuse ".." for its final dot. "a/../b" becomes
		// "b", while "a/../../b" finds no part left to drop and is refused.
		if (part == "..") {
			if (parts.empty()) {
				reason = "a path that leaves the theme folder";
				return std::nullopt;
			}
			parts.pop_back();
			continue;
		}
		if (const char *wrong = check_part(part)) {
			reason = wrong;
			return std::nullopt;
		}
		parts.push_back(part);
	}
	std::string path;
	for (auto part : parts) {
		if (!path.empty())
			path += '/';
		path.append(part);
	}
	return path;
}

} // namespace vexra::util

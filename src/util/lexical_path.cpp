/*
 * Splits the path into names, keeps those that survive on a stack of views into `path`, and joins
 * them behind the start that the leading separators called for.
 */
#include "util/lexical_path.hpp"

#include <vector>

namespace vexra::util {

std::string lexically_normal_path(std::string_view path, bool backslash_separates)
{
	const auto separator = [backslash_separates](char c) { return c == '/' || (backslash_separates && c == '\\'); };
	size_t at = 0;
	while (at < path.size() && separator(path[at]))
		++at;
	// Three or more leading separators count as one: "///a" becomes "/a".
	const std::string start = at == 0 ? "" : at == 2 ? "//" : "/";

	std::vector<std::string_view> names;
	// The names no ".." takes away: a drive or scheme, and the ".." that climb above a relative start.
	size_t kept = 0;
	bool folder_at_end = false;
	while (at < path.size()) {
		size_t end = at;
		while (end < path.size() && !separator(path[end]))
			++end;
		const std::string_view name = path.substr(at, end - at);
		folder_at_end = end < path.size();
		if (name == ".") {
			folder_at_end = true;
		} else if (name == "..") {
			folder_at_end = true;
			if (names.size() > kept) {
				// Names below `kept` are out of reach here. In "../../x" each ".." is pushed and
				// raises `kept`, so the second cannot cancel the first; after "C:" or a leading
				// separator it is dropped.
				names.pop_back();
			} else if (start.empty() && (names.empty() || names.back() == "..")) {
				names.push_back(name);
				kept = names.size();
			}
		} else {
			names.push_back(name);
			if (names.size() == 1 && start.empty() && name.back() == ':')
				kept = 1;
		}
		at = end;
		while (at < path.size() && separator(path[at]))
			++at;
	}

	std::string result = start;
	for (size_t i = 0; i < names.size(); ++i) {
		if (i > 0)
			result += '/';
		result += names[i];
	}
	// Returns before the trailing '/' is added, so "/a/.." gives "/" and not "//".
	if (names.empty())
		return start.empty() ? "." : start;
	if (folder_at_end)
		result += '/';
	return result;
}

} // namespace vexra::util

#pragma once

#include <optional>
#include <string>
#include <string_view>

// Archive entry names as paths below an output folder. Archives are made on any system and unpacked on
// any other, so a name is judged by the rules of all of them: '\' separates folders as '/' does (what
// Windows tools write), and a name that Windows could not create is refused everywhere, so a theme
// unpacks to the same files for every user.
namespace vexra::util {

// The name as a relative path with '/' between its parts, "." and ".." resolved; empty for the output
// folder itself. Nothing when the name cannot be used; `reason` then says why in a few words.
std::optional<std::string> portable_entry_path(std::string_view name, std::string &reason);

// Whether the name ends with a separator, i.e. names a folder.
bool names_folder(std::string_view name);

} // namespace vexra::util

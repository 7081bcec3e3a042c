#pragma once

#include <string>
#include <string_view>

namespace vexra::util {

// `path` with its "." and ".." names worked out from the names alone, as Windows reads a path and as it is
// written before the file system looks at it: "." and repeated separators go, and ".." takes away the name
// before it. '/' separates names, and so does '\' where `backslash_separates`; the result separates with '/'.
//   - A path that starts with one separator keeps one, and one that starts with two (a Windows share,
//     "\\server\share") keeps two; a ".." right after them goes, as "/.." is "/".
//   - A first name that ends in ':' (a drive, "C:", or an address's scheme, "file:") stays as such a start
//     does: "C:/../x" is "C:/x", "file:///a/../b" is "file:/b".
//   - A ".." at the start of a relative path stays: "a/../../x" is "../x".
//   - A path that ended in a folder (a separator, "." or "..") ends in '/'; a relative path that comes to
//     nothing is ".".
// Nothing else is changed: case, letters and percent escapes are as written.
std::string lexically_normal_path(std::string_view path, bool backslash_separates = true);

} // namespace vexra::util

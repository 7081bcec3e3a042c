#pragma once

#include <string>
#include <string_view>

namespace vexra::util {

// Text from outside (names from archives and pages, addresses, answers of the service) as it may go into
// the log: "\n", "\r" and "\t" become those two-character escapes, every other control character (C0, DEL,
// and C1 as U+0080 to U+009F) becomes "\xNN", and so does each byte that is not part of valid UTF-8. A
// name can then neither end a log line early nor forge the next one, and the log stays valid UTF-8.
std::string escape_for_log(std::string_view text);

} // namespace vexra::util

#pragma once

#include <string>
#include <string_view>

namespace vexra::util {

// Text from outside (names from archives and pages, addresses, answers of the service) as it may go into
// the log: "\n", "\r" and "\t" become those two-character escapes, every other control character (C0, DEL,
// and C1 as U+0080 to U+009F) becomes "\xNN", and so does each byte that is not part of valid UTF-8. A
// name can then neither end a log line early nor forge the next one, and the log stays valid UTF-8.
std::string escape_for_log(std::string_view text);

// Text a server sent (a header's value, a piece of an answer) as it may be logged or shown to the user:
// escaped as above and at most `limit` characters long. A longer text is cut after a whole character or
// escape and ends in "...", within the limit, so a server can neither flood the log nor fill a dialog.
std::string escape_server_text(std::string_view text, size_t limit = 100);

} // namespace vexra::util

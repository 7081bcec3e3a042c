#pragma once

#include <string>
#include <string_view>

namespace vexra::util {

// Text from outside (addresses, names from archives and web pages) made safe for one log line: control
// characters (C0, DEL and C1) become \xNN, line breaks and tabs \n, \r and \t; everything else stays.
std::string escape_for_log(std::string_view text);

} // namespace vexra::util

#include "util/log_escape.hpp"

namespace vexra::util {
namespace {
void append_hex(std::string &out, unsigned value)
{
	static constexpr char digits[] = "0123456789abcdef";
	out += "\\x";
	out += digits[(value >> 4) & 0xf];
	out += digits[value & 0xf];
}
} // namespace

std::string escape_for_log(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		const auto c = static_cast<unsigned char>(text[i]);
		if (c == '\n') {
			out += "\\n";
		} else if (c == '\r') {
			out += "\\r";
		} else if (c == '\t') {
			out += "\\t";
		} else if (c < 0x20 || c == 0x7f) {
			append_hex(out, c);
		} else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
			   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
			// U+0080 to U+009F, the C1 controls, in UTF-8.
			append_hex(out, static_cast<unsigned char>(text[++i]));
		} else {
			out += static_cast<char>(c);
		}
	}
	return out;
}

} // namespace vexra::util

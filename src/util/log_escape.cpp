#include "util/log_escape.hpp"

#include <cstdint>

namespace vexra::util {
namespace {
void append_hex(std::string &out, uint32_t value)
{
	static constexpr char digits[] = "0123456789abcdef";
	out += "\\x";
	out += digits[(value >> 4) & 0xf];
	out += digits[value & 0xf];
}

bool is_continuation(unsigned char byte)
{
	return (byte & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of `text` (overlong forms, surrogates and
// values above U+10FFFF are not well-formed), or 0.
size_t sequence_length(std::string_view text)
{
	const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
	const unsigned char lead = byte(0);
	size_t length = 0;
	unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
	if (lead >= 0xc2 && lead <= 0xdf) {
		length = 2;
	} else if (lead >= 0xe0 && lead <= 0xef) {
		length = 3;
		if (lead == 0xe0)
			low = 0xa0;
		else if (lead == 0xed)
			high = 0x9f;
	} else if (lead >= 0xf0 && lead <= 0xf4) {
		length = 4;
		if (lead == 0xf0)
			low = 0x90;
		else if (lead == 0xf4)
			high = 0x8f;
	} else {
		return 0;
	}
	if (text.size() < length || byte(1) < low || byte(1) > high)
		return 0;
	for (size_t i = 2; i < length; ++i) {
		if (!is_continuation(byte(i)))
			return 0;
	}
	return length;
}
} // namespace

std::string escape_for_log(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	size_t at = 0;
	while (at < text.size()) {
		const auto byte = static_cast<unsigned char>(text[at]);
		if (byte < 0x80) {
			if (byte == '\n')
				out += "\\n";
			else if (byte == '\r')
				out += "\\r";
			else if (byte == '\t')
				out += "\\t";
			else if (byte < 0x20 || byte == 0x7f)
				append_hex(out, byte);
			else
				out += static_cast<char>(byte);
			++at;
			continue;
		}
		const size_t length = sequence_length(text.substr(at));
		if (length == 0) {
			append_hex(out, byte);
			++at;
			continue;
		}
		// U+0080 to U+009F, the C1 controls, are the two-byte sequences C2 80 to C2 9F.
		const auto second = static_cast<unsigned char>(text[at + 1]);
		if (byte == 0xc2 && second <= 0x9f)
			append_hex(out, second);
		else
			out.append(text.substr(at, length));
		at += length;
	}
	return out;
}

} // namespace vexra::util

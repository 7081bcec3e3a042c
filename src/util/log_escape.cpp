#include "util/log_escape.hpp"

#include <algorithm>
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

// The length of the unit at the start of `text` that escaping treats as one: an ASCII byte, a well-formed
// UTF-8 sequence, or one byte that is not part of one.
size_t unit_length(std::string_view text)
{
	if (static_cast<unsigned char>(text[0]) < 0x80)
		return 1;
	const size_t length = sequence_length(text);
	return length == 0 ? 1 : length;
}

// Characters of an escaped unit: an escape is ASCII, a character that stayed is one.
size_t characters(std::string_view escaped)
{
	return !escaped.empty() && static_cast<unsigned char>(escaped[0]) >= 0x80 ? 1 : escaped.size();
}
} // namespace

std::string escape_server_text(std::string_view text, size_t limit)
{
	static constexpr std::string_view mark = "...";
	std::string whole = escape_for_log(text);
	size_t count = 0;
	for (size_t at = 0; at < whole.size(); at += unit_length(std::string_view(whole).substr(at)))
		++count;
	if (count <= limit)
		return whole;
	// Escapes are cut as a whole: the unit is taken from the text as it came, then escaped.
	std::string out;
	size_t shown = 0;
	const size_t room = limit > mark.size() ? limit - mark.size() : 0;
	for (size_t at = 0; at < text.size();) {
		const size_t length = unit_length(text.substr(at));
		const std::string escaped = escape_for_log(text.substr(at, length));
		if (shown + characters(escaped) > room)
			break;
		out += escaped;
		shown += characters(escaped);
		at += length;
	}
	return out + std::string(mark.substr(0, std::min(limit, mark.size())));
}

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

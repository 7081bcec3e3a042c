// Text from outside on its way into the log: nothing in it can end a line or forge the next one.
#include <string>

#include <gtest/gtest.h>

#include "util/log_escape.hpp"

using vexra::util::escape_for_log;

// Feeds escape_for_log plain, control and malformed input and compares the exact text. A C1
// control is shown by its code point, so the bytes C2 85 become "\x85", just as a stray byte 85
// does. Malformed sequences are escaped byte by byte. Since backslashes pass unchanged, the
// escaped text cannot be turned back into its input.
TEST(LogEscape, ControlCharactersAndBrokenUtf8AreEscaped)
{
	const struct {
		const char *name;
		// A std::string with an explicit length can hold the zero byte that opens the C0 row;
		// built from the bare literal it would end there and be empty.
		std::string input;
		std::string expected;
	} cases[] = {
		{"plain text stays", "Neon Night 2.pack", "Neon Night 2.pack"},
		{"empty", "", ""},
		{"line breaks and tabs", "a\nb\rc\td", "a\\nb\\rc\\td"},
		{"a forged line", "x\n12:00:00.000: [VEXRA Pro] Acquired", "x\\n12:00:00.000: [VEXRA Pro] Acquired"},
		{"other C0 controls and DEL", std::string("\0\x01\x1b[2J\x1f\x7f", 8), "\\x00\\x01\\x1b[2J\\x1f\\x7f"},
		{"C1 controls as their code points", "\xc2\x80x\xc2\x85y\xc2\x9b", "\\x80x\\x85y\\x9b"},
		{"letters beyond ASCII stay", "J\xc3\xbcrgen \xc3\x86r\xc3\xb8 \xe5\x90\x8d \xf0\x9f\x8e\xae \xc2\xa0",
		 "J\xc3\xbcrgen \xc3\x86r\xc3\xb8 \xe5\x90\x8d \xf0\x9f\x8e\xae \xc2\xa0"},
		{"stray and cut-off bytes", "a\x85z\xe5\x90", "a\\x85z\\xe5\\x90"},
		{"overlong form of a newline", "\xc0\x8a", "\\xc0\\x8a"},
		{"surrogate and beyond U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80",
		 "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
		{"backslashes stay as they are", "C:\\Themes\\x41", "C:\\Themes\\x41"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(escape_for_log(c.input), c.expected) << c.name;
}

// What a server sends is shown at most 100 characters long, cut between whole characters and escapes.
TEST(LogEscape, ServerTextIsEscapedAndCutToAHundredCharacters)
{
	// Two bytes but one character, so a limit counted in bytes would cut the row of a hundred
	// accents, which must stay whole.
	const std::string accented = "\xc3\xa9";
	std::string hundred_accents;
	for (int i = 0; i < 100; ++i)
		hundred_accents += accented;
	const struct {
		const char *name;
		std::string input;
		// The "..." counts towards the hundred: 97 accents and three dots, or 95 letters, the two
		// characters of "\n" and three dots. The four characters of "\x1b" no longer fit, so that
		// escape is left out whole.
		std::string expected;
	} cases[] = {
		{"short text as it came", "bytes 5-9/10", "bytes 5-9/10"},
		{"a hundred characters stay whole", hundred_accents, hundred_accents},
		{"longer text cut after whole characters", hundred_accents + "x",
		 hundred_accents.substr(0, 97 * accented.size()) + "..."},
		{"escapes count as they are shown and are never split",
		 std::string(95, 'a') + "\n\x1b" + std::string(10, 'b'), std::string(95, 'a') + "\\n..."},
		{"a forged line stays on its own", "bytes 0-1/2\r\n12:00:00.000: [VEXRA Pro] Acquired",
		 "bytes 0-1/2\\r\\n12:00:00.000: [VEXRA Pro] Acquired"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(vexra::util::escape_server_text(c.input), c.expected);
	}
}

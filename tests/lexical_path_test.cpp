// Paths worked out by their names alone: where "." and ".." lead before the file system is asked.
#include <string>

#include <gtest/gtest.h>

#include "util/lexical_path.hpp"

using vexra::util::lexically_normal_path;

// Runs a table of inputs through lexically_normal_path, where both '/' and '\' separate and the
// result is written with '/'. A ".." removes the name before it: in "a/../../x" the first takes
// "a", and the second finds nothing left and stays, giving "../x". At a root or a drive it is
// dropped instead. Exactly two leading separators mark a share and are kept, while three collapse
// to one, as they do after "file:".
TEST(LexicalPath, DotsAndSeparatorsAreWorkedOutByName)
{
	const struct {
		const char *name;
		std::string input;
		std::string expected;
	} cases[] = {
		{"a plain path stays", "/home/u/themes/Neon/logo.png", "/home/u/themes/Neon/logo.png"},
		{"'..' in the middle leaves the folder", "/t/themes/Neon/../Base/logo.png", "/t/themes/Base/logo.png"},
		{"'..' at the end", "/t/themes/Neon/sub/..", "/t/themes/Neon/"},
		{"two at once", "/t/themes/Neon/a/b/../../../Base", "/t/themes/Base"},
		{"'.' names go", "./themes/./Neon/.", "themes/Neon/"},
		{"doubled separators are one", "/t//themes///Neon//x.png", "/t/themes/Neon/x.png"},
		{"a separator at the end stays", "/t/themes/Neon/", "/t/themes/Neon/"},
		{"backslashes separate", "C:\\Users\\u\\themes\\Neon\\..\\Base\\x.png", "C:/Users/u/themes/Base/x.png"},
		{"both separators mixed", "C:/Users\\u/themes\\\\Neon/..\\Base", "C:/Users/u/themes/Base"},
		{"above the root is the root", "/../../etc/passwd", "/etc/passwd"},
		{"above a drive is the drive", "C:\\..\\..\\Windows", "C:/Windows"},
		{"a drive alone", "C:", "C:"},
		{"a share keeps its two separators", "\\\\server\\share\\a\\..\\b", "//server/share/b"},
		{"three separators are one", "///a/../b", "/b"},
		{"a file address", "file:///t/themes/Neon/../Base/x.png", "file:/t/themes/Base/x.png"},
		{"a relative path climbs", "a/../../x", "../x"},
		{"and keeps climbing", "../../x/../y", "../../y"},
		{"a relative path that comes to nothing", "a/..", "."},
		{"empty", "", "."},
		{"the root alone", "/", "/"},
		{"names that only look like dots stay", "/t/...//.x/x./. ./..a", "/t/.../.x/x./. ./..a"},
		{"percent escapes are not decoded", "/t/%2e%2e/x", "/t/%2e%2e/x"},
		{"text around a path is kept", "url(\"file:///t/a/../b.png\")", "url(\"file:/t/b.png\")"},
	};
	// EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing rows, each
	// with its name and input.
	for (const auto &c : cases)
		EXPECT_EQ(lexically_normal_path(c.input), c.expected) << c.name << ": " << c.input;
}

// On Linux a backslash is a letter of a name: only '/' separates when asked so.
TEST(LexicalPath, ABackslashCanBeALetter)
{
	// Were '\' a separator here, the ".." would take "a" and leave "/t/b/c".
	EXPECT_EQ(lexically_normal_path("/t/a\\..\\b/c", false), "/t/a\\..\\b/c");
	// The ".." between slashes removes "a\..\b" whole, as one name.
	EXPECT_EQ(lexically_normal_path("/t/a\\..\\b/../c", false), "/t/c");
	// The "." still goes, and the backslash is not rewritten to '/'.
	EXPECT_EQ(lexically_normal_path("/t/a\\b/./c", false), "/t/a\\b/c");
}

// Unpacking theme archives that the tests make themselves, through the plug-in's archive reader.
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "obs_host.hpp"
#include "support/archive_writer.hpp"
#include "support/raw_zip.hpp"
#include "support/small_disk.hpp"
#include "util/archive_error.hpp"
#include "util/entry_name.hpp"
#include "util/zip.hpp"

using namespace vexra::test;
namespace fs = std::filesystem;

namespace {
using progress_calls = std::vector<std::pair<size_t, size_t>>;

// Reads in binary so that line endings and bytes such as 0x1A come back unchanged on Windows. A
// file that can't be opened gives an empty string, the same as an empty file, so a test that
// expects no content must also check that the file exists.
std::string read_file(const fs::path &path)
{
	std::ifstream file(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(file), {});
}

// Makes repeatable content whose position matters. The i / 13 term stretches the cycle from 26
// bytes to 169: 13 steps add 91 + 1 = 92, which is 14 modulo 26, and 13 such shifts are needed to
// return to zero. Blocks written twice or in the wrong order therefore change the text, unless
// their size is a multiple of 169.
std::string pattern(size_t size)
{
	std::string text(size, '\0');
	for (size_t i = 0; i < size; ++i)
		text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
	return text;
}

// Lists folders as well as files, relative to `folder`. Directory iteration has no fixed order, so
// the result is sorted before it is compared with a written-out list.
std::vector<fs::path> everything_below(const fs::path &folder)
{
	std::vector<fs::path> found;
	for (auto &entry : fs::recursive_directory_iterator(folder))
		found.push_back(fs::relative(entry.path(), folder));
	std::sort(found.begin(), found.end());
	return found;
}

// Gives each test its own root, with the archive beside the themes folder rather than inside the
// output. An entry that climbs out of the output then shows up in a listing of the root.
class Zip : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The log capture is one shared instance, so lines left by an earlier test must be cleared
		// before a test counts or searches them.
		log_capture::instance().install();
		log_capture::instance().clear();
		// Some tests put files into the output before they unpack anything, so the folder has to
		// exist from the start.
		fs::create_directories(output);
	}

	// Unpacks every entry in order, as the installer does, and returns the progress calls.
	progress_calls extract_all(const fs::path &archive)
	{
		progress_calls calls;
		// A new reader for each call, gone when the call returns, lets a test rewrite the archive
		// at the same path between calls.
		vexra::util::zip reader(archive, output);
		for (uint64_t i = 0; i < reader.file_count(); ++i)
			reader.extract_file(i, [&](size_t total, size_t done) { calls.emplace_back(total, done); });
		return calls;
	}

	// Must stay the first member: the two paths below are initialised from it, and members are
	// initialised in the order of their declaration.
	temporary_root root;
	fs::path archive = root.path() / "theme.pack";
	fs::path output = root.path() / "themes" / "Theme";
};
} // namespace

TEST_F(Zip, DirectoryEntryMakesTheFolderAndReportsOnce)
{
	// The third field marks a folder entry. Where a fourth is given, it asks for the data to be
	// stored instead of deflated.
	write_archive(archive, {{"images", "", true}, {"images/a.png", "png bytes"}});
	vexra::util::zip reader(archive, output);
	ASSERT_EQ(reader.file_count(), 2u);

	progress_calls calls;
	reader.extract_file(0, [&](size_t total, size_t done) { calls.emplace_back(total, done); });
	// With no data to copy, the call made on opening is the whole report: total 0, done 0.
	EXPECT_EQ(calls, (progress_calls{{0, 0}}));
	EXPECT_TRUE(fs::is_directory(output / "images"));
	EXPECT_TRUE(fs::is_empty(output / "images"));

	reader.extract_file(1, [](size_t, size_t) {});
	EXPECT_EQ(read_file(output / "images" / "a.png"), "png bytes");
}

// An entry is a file the theme may refer to, even when it holds nothing.
TEST_F(Zip, EmptyFileIsCreatedEmpty)
{
	// The archive has no entry for "sub" itself, so the reader has to create the parent folder
	// from the file's name.
	write_archive(archive, {{"sub/empty.txt", ""}});
	EXPECT_EQ(extract_all(archive), (progress_calls{{0, 0}}));
	ASSERT_TRUE(fs::is_regular_file(output / "sub" / "empty.txt"));
	EXPECT_EQ(fs::file_size(output / "sub" / "empty.txt"), 0u);
}

// The number of calls is one plus the blocks needed, rounded up: block + 1 bytes give 1 + 2 = 3
// calls. `done` is the amount before the coming block, so the last call stays below the total: for
// 3 * block + 1 it says 3 * block. An exact multiple gets no extra call for the empty read at its
// end.
TEST_F(Zip, ReportsOnceOnOpeningAndOnceBeforeEachBlock)
{
	constexpr size_t block = vexra::util::zip::block_size;
	struct {
		size_t size;
		progress_calls expected;
	} cases[] = {
		{1, {{1, 0}, {1, 0}}},
		{block - 1, {{block - 1, 0}, {block - 1, 0}}},
		{block, {{block, 0}, {block, 0}}},
		{block + 1, {{block + 1, 0}, {block + 1, 0}, {block + 1, block}}},
		{3 * block + 1,
		 {{3 * block + 1, 0},
		  {3 * block + 1, 0},
		  {3 * block + 1, block},
		  {3 * block + 1, 2 * block},
		  {3 * block + 1, 3 * block}}},
	};
	for (auto &c : cases) {
		// Progress counts unpacked bytes, so the expected calls are the same whether the entry is
		// compressed or not.
		for (bool stored : {false, true}) {
			SCOPED_TRACE("size " + std::to_string(c.size) + (stored ? " stored" : " deflated"));
			std::string content = pattern(c.size);
			write_archive(archive, {{"data.bin", content, false, stored}});
			EXPECT_EQ(extract_all(archive), c.expected);
			EXPECT_EQ(read_file(output / "data.bin"), content);
		}
	}
}

TEST_F(Zip, OverwritesFilesOfTheArchiveAndLeavesOthers)
{
	// The old file is longer than its replacement: writing "{}" over it without truncating would
	// leave 998 of the x characters behind. The temporary stream closes at the end of the
	// statement, so the bytes are on disk before unpacking starts.
	std::ofstream(output / "data.json") << std::string(1000, 'x');
	std::ofstream(output / "mine.txt") << "keep me";
	write_archive(archive, {{"data.json", "{}"}});
	extract_all(archive);
	EXPECT_EQ(read_file(output / "data.json"), "{}");
	EXPECT_EQ(read_file(output / "mine.txt"), "keep me");
}

TEST_F(Zip, KeepsNonAsciiNames)
{
	// The literal is split because a hex escape takes in every hex digit that follows: unsplit,
	// the "be" of "berg" would become part of \x9C.
	const std::string folder = "\xC3\x9C"
				   "berg\xC3\xA4nge";                              // Übergänge
	const std::string file = "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9t\xC3\xA9.png"; // 日本 été.png
	write_archive(archive, {{folder + "/" + file, "bytes"}});
	extract_all(archive);
	// u8path reads the bytes as UTF-8 on every system, while a path made from a plain std::string
	// uses the system's narrow encoding on Windows.
	EXPECT_EQ(read_file(output / fs::u8path(folder) / fs::u8path(file)), "bytes");
}

TEST_F(Zip, RefusesNamesThatLeaveTheOutputFolder)
{
	// Covers climbing, rooted, drive and server names, with both kinds of slash. "a/b/../../../x"
	// goes two folders down and three up, so it ends one above the output even though it starts
	// with an ordinary folder.
	const char *hostile[] = {"../x", "/x",    "../../x", "a/../../x", "a/b/../../../x", "C:/x",
				 "C:x",  "c:\\x", "\\x",     "..\\x",     "a\\..\\..\\x",   "//server/x"};
	for (const char *name : hostile) {
		SCOPED_TRACE(name);
		log_capture::instance().clear();
		write_archive(archive, {{name, "escaped"}, {"fine.txt", "fine"}});
		// extract_file judges the entry it is asked for, so the good second entry can still be
		// unpacked. entries() is stricter and refuses the whole archive for one bad name.
		vexra::util::zip reader(archive, output);
		// ADD_FAILURE records the failure without throwing, so the catch below doesn't swallow it
		// and the remaining names are still tried.
		try {
			reader.extract_file(0, [](size_t, size_t) {});
			ADD_FAILURE() << "extracted";
		} catch (const std::runtime_error &failure) {
			EXPECT_STREQ(failure.what(), "Failed to extract file.");
		}
		// The exception text is generic; the log line is what tells the user which entry of which
		// archive failed.
		EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Failed to extract file '" +
							     std::string(name) + "' from archive '" + archive.string() +
							     "'."));
		// The reader stays usable.
		reader.extract_file(1, [](size_t, size_t) {});
		EXPECT_EQ(read_file(output / "fine.txt"), "fine");
	}
	// Nothing but the theme folder and the archive, and nothing in the folder but the good file.
	EXPECT_EQ(everything_below(root.path()),
		  (std::vector<fs::path>{"theme.pack", "themes", "themes/Theme", "themes/Theme/fine.txt"}));
	// Joining a folder with an absolute path yields the absolute path alone, so a reader that
	// merely appended "/x" to the output would write here, outside the root listed above.
	EXPECT_FALSE(fs::exists("/x"));
}

// A name is judged by where it ends: "a/../b.txt" goes one folder down and one up, which leaves
// b.txt directly in the output.
TEST_F(Zip, DotDotThatStaysInsideIsAllowed)
{
	write_archive(archive, {{"a/../b.txt", "inside"}, {"./c.txt", "here"}});
	extract_all(archive);
	EXPECT_EQ(read_file(output / "b.txt"), "inside");
	EXPECT_EQ(read_file(output / "c.txt"), "here");
}

// A server's error page saved under the archive's name is the typical case. 19 is libzip's
// ZIP_ER_NOZIP, and the log has to carry that number.
TEST_F(Zip, FileThatIsNotAnArchiveFailsWithCode19)
{
	std::ofstream(archive) << "<html><body>404 Not Found</body></html>";
	try {
		vexra::util::zip reader(archive, output);
		ADD_FAILURE() << "opened";
	} catch (const std::runtime_error &failure) {
		EXPECT_STREQ(failure.what(), "Failed to read zip file.");
	}
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Unzipping file '" + archive.string() +
						     "' failed with error code 19."));
}

TEST_F(Zip, MissingOrCutArchiveFails)
{
	EXPECT_THROW(vexra::util::zip(root.path() / "missing.pack", output), std::runtime_error);
	// A zip keeps its directory at the end of the file, so cutting off the second half removes it
	// and opening fails before any entry is reached.
	write_archive(archive, {{"a.bin", pattern(100000)}, {"b.bin", pattern(5000)}});
	std::string bytes = read_file(archive);
	std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
	EXPECT_THROW(vexra::util::zip(archive, output), std::runtime_error);
	// One line for each of the two failed constructors, the missing file included.
	EXPECT_EQ(log_capture::instance().count("[VEXRA Pro] Unzipping file '"), 2u);
}

// The archive is read in large pieces as its entries are written: one cut short after it was opened (a
// download still being written, another program) ends the entry as damaged and leaves no part of it.
TEST_F(Zip, ArchiveCutWhileOpenFailsAndLeavesNoFile)
{
	const size_t block = vexra::util::zip::block_size;
	// Both entries are stored so that the file is longer than the data of big.bin. Deflated, this
	// repeating pattern would shrink far below three blocks and the subtraction in the resize
	// would wrap around.
	write_archive(archive, {{"first.bin", pattern(10), false, true}, {"big.bin", pattern(4 * block), false, true}});
	vexra::util::zip reader(archive, output);
	// The entry list is taken while the archive is whole, because the cut also removes the
	// directory at its end.
	auto entries = reader.entries();
	ASSERT_EQ(entries.size(), 2u);
	reader.extract(entries[0], [](size_t, size_t) {});
	// Leaves one block plus the size of the headers and directory, so the data of big.bin breaks
	// off early in its second block, after some of it could already have been written.
	fs::resize_file(archive, fs::file_size(archive) - 3 * block);
	try {
		reader.extract(entries[1], [](size_t, size_t) {});
		ADD_FAILURE() << "extracted";
	} catch (const vexra::util::archive_error &failure) {
		EXPECT_EQ(failure.why(), vexra::util::archive_error::reason::damaged) << failure.what();
	}
	EXPECT_EQ(read_file(output / "first.bin"), pattern(10));
	EXPECT_FALSE(fs::exists(output / "big.bin"));
}

// An index past the end has no entry name to report, so the message and the log line differ from
// those of a refused entry and give the index instead.
TEST_F(Zip, BadIndexFailsWithItsOwnMessage)
{
	write_archive(archive, {{"a.txt", "a"}});
	vexra::util::zip reader(archive, output);
	try {
		reader.extract_file(7, [](size_t, size_t) {});
		ADD_FAILURE() << "extracted";
	} catch (const std::runtime_error &failure) {
		EXPECT_STREQ(failure.what(), "Failed to extract file from archive.");
	}
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Failed to extract file index 7 from archive '" +
						     archive.string() + "'."));
}

// Damage inside an entry's data passes the directory checks; it must not end as a short or wrong file.
TEST_F(Zip, DamagedEntryFailsAndLeavesNoFile)
{
	// The two forms fail differently: flipped stored bytes still have the right length and are
	// caught by the checksum, while flipped deflated bytes can also break the compressed stream
	// itself.
	for (bool stored : {true, false}) {
		SCOPED_TRACE(stored ? "stored" : "deflated");
		log_capture::instance().clear();
		// A stored entry of whole blocks is read to its last byte without reaching its end: the checksum test must still run.
		write_archive(archive,
			      {{"big.bin", pattern(stored ? 2 * vexra::util::zip::block_size : 60000), false, stored}});
		std::string bytes = read_file(archive);
		// The first local header: 30 bytes, then the name and the extra field, then the data.
		size_t name_length = static_cast<unsigned char>(bytes[26]) | static_cast<unsigned char>(bytes[27]) << 8;
		// Both lengths are 16-bit little-endian. The casts keep a byte of 0x80 or more from being
		// sign-extended where char is signed.
		size_t extra_length = static_cast<unsigned char>(bytes[28]) | static_cast<unsigned char>(bytes[29])
										      << 8;
		// "big.bin" has 7 bytes, so without an extra field the data would start at 37.
		size_t data = 30 + name_length + extra_length;
		// Inverts 15 bytes inside the data and leaves the header and the directory alone, so the
		// archive still opens and the failure comes from extraction.
		for (size_t i = data + 5; i < data + 20; ++i)
			bytes[i] = static_cast<char>(~bytes[i]);
		std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;

		vexra::util::zip reader(archive, output);
		try {
			reader.extract_file(0, [](size_t, size_t) {});
			ADD_FAILURE() << "extracted";
		} catch (const std::runtime_error &failure) {
			EXPECT_STREQ(failure.what(), "Failed to extract file, the archive is damaged.");
		}
		EXPECT_TRUE(
			log_capture::instance().contains("[VEXRA Pro] Failed to read file 'big.bin' from archive '"));
		EXPECT_FALSE(fs::exists(output / "big.bin"));
	}
}

TEST_F(Zip, UnwritableOutputFails)
{
	write_archive(archive, {{"sub/a.txt", "a"}, {"b.txt", "b"}});
	// Two different obstacles: a file where "sub" must be a folder stops the creation of the
	// parent, and a folder named b.txt stops the opening of the file.
	std::ofstream(output / "sub") << "a file where a folder should go";
	fs::create_directories(output / "b.txt");
	vexra::util::zip reader(archive, output);
	// filesystem_error derives from std::runtime_error, so a caller that catches the latter
	// handles both failures.
	EXPECT_THROW(reader.extract_file(0, [](size_t, size_t) {}), fs::filesystem_error);
	EXPECT_THROW(reader.extract_file(1, [](size_t, size_t) {}), std::runtime_error);
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Failed to extract file 'b.txt' from archive '"));
}

// ---- entry names ------------------------------------------------------------------------------------

// A name means the same folders and file on every system, or it is refused with the reason.
TEST(EntryName, IsTheSamePathOnEverySystemOrRefused)
{
	// The device rows show the rule: case is ignored, any part of the path counts, and what
	// matters is the text before the first dot without trailing spaces, so "PRN .txt" and
	// "lpt9.tar.gz" are refused. COM and LPT need exactly one digit from 1 to 9 or a superscript 1
	// to 3, so "COM10.txt" and "LPT0" pass.
	struct {
		// A std::string rather than a C string, because one row holds a NUL byte and must be built
		// with its length of 8.
		std::string name;
		std::optional<std::string> path; // nothing: refused
		// Stays empty for an accepted name.
		std::string reason;
	} cases[] = {
		{"a.txt", "a.txt", ""},
		{"media\\intro.webm", "media/intro.webm", ""},
		{"a\\b/c", "a/b/c", ""},
		{"images/", "images", ""},
		{"./x", "x", ""},
		{"a/../b", "b", ""},
		{"a//b", "a/b", ""},
		{"\xC3\x9C"
		 "berg\xC3\xA4nge/\xE6\x97\xA5.png",
		 "\xC3\x9C"
		 "berg\xC3\xA4nge/\xE6\x97\xA5.png",
		 ""},
		{".hidden", ".hidden", ""},
		{"con-artist.png", "con-artist.png", ""},
		{"CONSOLE", "CONSOLE", ""},
		{"COM10.txt", "COM10.txt", ""},
		{"LPT0", "LPT0", ""},
		{"COM\xE2\x81\xB4", "COM\xE2\x81\xB4", ""}, // superscript four
		{"COM\xC2\xB9x", "COM\xC2\xB9x", ""},
		{"LPT\xC2\xB9\xC2\xB9", "LPT\xC2\xB9\xC2\xB9", ""},
		{"COM\xC2\xB0", "COM\xC2\xB0", ""}, // the degree sign, one below superscript two
		{"/x", std::nullopt, "an absolute path"},
		{"\\x", std::nullopt, "an absolute path"},
		{"//server/x", std::nullopt, "an absolute path"},
		{"../x", std::nullopt, "a path that leaves the theme folder"},
		{"a\\..\\..\\x", std::nullopt, "a path that leaves the theme folder"},
		{"C:x", std::nullopt, "a ':' (a drive or a stream on Windows)"},
		{"c:\\x", std::nullopt, "a ':' (a drive or a stream on Windows)"},
		{"clip.webm:stream", std::nullopt, "a ':' (a drive or a stream on Windows)"},
		{"CON", std::nullopt, "a device name on Windows"},
		{"con.txt", std::nullopt, "a device name on Windows"},
		{"media/Aux.png", std::nullopt, "a device name on Windows"},
		{"Nul/x.png", std::nullopt, "a device name on Windows"},
		{"COM1", std::nullopt, "a device name on Windows"},
		{"lpt9.tar.gz", std::nullopt, "a device name on Windows"},
		{"PRN .txt", std::nullopt, "a device name on Windows"},
		{"COM\xC2\xB9", std::nullopt, "a device name on Windows"},
		{"lpt\xC2\xB3.txt", std::nullopt, "a device name on Windows"},
		{"COM\xC2\xB2 .x", std::nullopt, "a device name on Windows"},
		{"media/Lpt\xC2\xB2", std::nullopt, "a device name on Windows"},
		{"folder./x", std::nullopt, "a name ending with a dot or a space"},
		{"name ", std::nullopt, "a name ending with a dot or a space"},
		{"a<b", std::nullopt, "a character Windows does not allow in names"},
		{"a|b", std::nullopt, "a character Windows does not allow in names"},
		{"what?", std::nullopt, "a character Windows does not allow in names"},
		{"star*", std::nullopt, "a character Windows does not allow in names"},
		{"say\"hi\"", std::nullopt, "a character Windows does not allow in names"},
		{"tab\there", std::nullopt, "a control character"},
		{"red\x1b[31m", std::nullopt, "a control character"},
		{"del\x7f", std::nullopt, "a control character"},
		{"next\xC2\x85line", std::nullopt, "a control character"},
		{std::string("nul\0byte", 8), std::nullopt, "a control character"},
		{"\xFF\xFE", std::nullopt, "not valid UTF-8"},
		{"\xC0\xAF", std::nullopt, "not valid UTF-8"},
		{"\xED\xA0\x80", std::nullopt, "not valid UTF-8"},
		{"cut\xE6\x97", std::nullopt, "not valid UTF-8"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Fresh for each row, so a reason from the row before can't pass for this one's.
		std::string reason;
		// Checks work on characters, not single bytes: C2 85 is the control character U+0085. The
		// invalid rows are two FF/FE bytes, an overlong slash, a surrogate and a sequence cut
		// after two of its three bytes.
		auto path = vexra::util::portable_entry_path(c.name, reason);
		EXPECT_EQ(path, c.path);
		EXPECT_EQ(reason, c.reason);
	}
}

namespace {
// Runs `work` and returns the archive error it throws.
std::optional<vexra::util::archive_error> archive_failure(const std::function<void()> &work)
{
	// Another type of exception passes through and fails the test, and work that ends normally
	// gives nullopt, so callers must assert the result before they use it.
	try {
		work();
	} catch (const vexra::util::archive_error &error) {
		return error;
	}
	return std::nullopt;
}
} // namespace

// The whole archive is checked before its first byte is written, so a bad name late in the archive leaves
// nothing of the earlier entries either.
TEST_F(Zip, NamesAreCheckedForTheWholeArchiveFirst)
{
	using reason = vexra::util::archive_error::reason;
	struct {
		const char *name;
		// Each archive is made by a function just before its check because all cases write to the
		// same path.
		std::function<void()> make;
		std::string detail;
		reason why = reason::bad_name;
	} cases[] = {
		{"case twins in a folder",
		 [&] {
			 // The clash is between the folders, not the files, so the message quotes the folder
			 // "Theme". Where case is ignored, both would unpack into one folder.
			 write_archive(archive, {{"Theme/a.png", "a"}, {"theme/b.png", "b"}});
		 },
		 "'theme/b.png': differs only in case from 'Theme'"},
		{"case twins",
		 [&] {
			 write_archive(archive, {{"a.txt", "a"}, {"media/x", "x"}, {"A.TXT", "b"}});
		 },
		 "'A.TXT': differs only in case from 'a.txt'"},
		{"file and folder",
		 [&] {
			 write_archive(archive, {{"x", "file"}, {"x/y", "below"}});
		 },
		 "'x/y': names both a file and a folder"},
		// libzip itself refuses this one as it opens the archive.
		{"same name twice",
		 [&] {
			 write_raw_zip(archive, {{"d.txt", "one"}, {"d.txt", "two"}});
		 },
		 "File already exists", reason::damaged},
		{"link",
		 [&] {
			 // The mode is octal: 0120000 marks a symbolic link and 0777 is its permissions. The
			 // data of such an entry is the link's target.
			 write_archive(archive, {{"a.txt", "a"}, {"link", "/etc/passwd", false, false, 0120777}});
		 },
		 "'link': a symbolic link"},
		{"data without a name",
		 [&] {
			 write_raw_zip(archive, {{"a.txt", "a"}, {"", "something"}});
		 },
		 "'': data without a name"},
		{"device name last",
		 [&] {
			 write_archive(archive, {{"a.txt", "a"}, {"media/COM3.webm", "x"}});
		 },
		 "'media/COM3.webm': a device name on Windows"},
		{"control character escaped in the message",
		 [&] {
			 // The line break appears in the message as a backslash and an n, so a name can't
			 // split a message over two lines.
			 write_raw_zip(archive, {{"a.txt", "a"}, {"bad\nname", "x"}});
		 },
		 "'bad\\nname': a control character"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// SetUp made this folder. Removing it lets the last check prove that not even the output
		// folder was created.
		fs::remove_all(output);
		c.make();
		// Opening and listing share one call because either may throw: the repeated name already
		// fails in the constructor.
		auto failure = archive_failure([&] { vexra::util::zip(archive, output).entries(); });
		ASSERT_TRUE(failure);
		EXPECT_EQ(failure->why(), c.why);
		EXPECT_EQ(failure->detail(), c.detail);
		EXPECT_FALSE(fs::exists(output));
	}
}

TEST_F(Zip, EmptyNamedEntryWithoutDataIsSkipped)
{
	write_raw_zip(archive, {{"", ""}, {"a.txt", "a"}});
	vexra::util::zip reader(archive, output);
	auto entries = reader.entries();
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries.front().path, "a.txt");
	// Goes by index instead of through entries(), so this route must also cope with the nameless
	// entry without throwing or creating anything.
	extract_all(archive);
	EXPECT_EQ(everything_below(output), std::vector<fs::path>{"a.txt"});
}

// The data is read to its end, whatever the header says: an entry longer or shorter than it claims
// (a header claiming 0 included) is damaged, and no file of it stays.
TEST_F(Zip, DataMustMatchTheDeclaredSize)
{
	const std::string data = pattern(40000);
	// The real size is 40000, so the values cover zero, far too small, one byte off on either
	// side, and double.
	for (uint32_t declared : {0u, 100u, 39999u, 40001u, 80000u}) {
		SCOPED_TRACE(declared);
		write_raw_zip(archive, {{"lying.bin", data, declared}});
		auto failure = archive_failure([&] {
			vexra::util::zip reader(archive, output);
			for (auto &entry : reader.entries())
				reader.extract(entry, [](size_t, size_t) {});
		});
		ASSERT_TRUE(failure);
		EXPECT_EQ(failure->why(), vexra::util::archive_error::reason::damaged) << failure->what();
		EXPECT_FALSE(fs::exists(output / "lying.bin"));
	}
	// The same data with the right size unpacks, which shows that the declared size alone caused
	// the failures above.
	write_raw_zip(archive, {{"honest.bin", data, 40000u}});
	extract_all(archive);
	EXPECT_EQ(read_file(output / "honest.bin"), data);
}

// A full disk stops the copy at the failed write, not at the end of the entry, and leaves no part of it.
TEST_F(Zip, FailedWriteStopsAtOnceAndRemovesThePartialFile)
{
	// A disk of 1 MiB at the output folder, to be filled by an entry of 3 MiB. Where it can't be
	// mounted, the test is skipped.
	small_disk disk(output, 1 << 20);
	if (!disk.mounted())
		GTEST_SKIP() << disk.reason();
	// The fixed seed gives the same noise on every run.
	std::mt19937 generator(3);
	std::string noise(3 << 20, '\0');
	for (auto &b : noise)
		b = static_cast<char>(generator());
	write_archive(archive, {{"clip.webm", noise, false, true}});

	vexra::util::zip reader(archive, output);
	auto entries = reader.entries();
	size_t blocks = 0;
	// Counts every progress call, the one on opening included, as a measure of how far the copy
	// got.
	auto failure = archive_failure([&] { reader.extract(entries.front(), [&](size_t, size_t) { ++blocks; }); });
	ASSERT_TRUE(failure);
	EXPECT_EQ(failure->why(), vexra::util::archive_error::reason::write_failed);
	EXPECT_EQ(failure->detail(), "No space left on device");
	// 3 MiB is 192 blocks of 16384 bytes, so the limit is 96. A copy that stops when 1 MiB is full
	// makes about 65 calls, while one that runs to the end makes 193.
	EXPECT_LT(blocks, noise.size() / 16384 / 2) << "the copy went on after the disk was full";
	EXPECT_TRUE(everything_below(output).empty());
}

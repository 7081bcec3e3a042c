// The Linux side of the platform layer, checked against what the kernel and
// the account database say through other doors (/proc, uname, getpwuid).

#include "platform/instance_marker.hpp"
#include "platform/loaded_library.hpp"
#include "platform/new_name.hpp"
#include "platform/probes.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <cpuid.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vexra::platform;

namespace {

// The tests bind these names themselves among Linux's abstract socket names, so they must match
// byte for byte what create_instance_markers() binds. With a different spelling the checks for a
// free name would still pass, and only those for a taken one would fail.
constexpr std::string_view marker_name = "VEXRA for OBS Studio";
constexpr std::string_view global_marker_name = "Global\\VEXRA for OBS Studio";

// A register holding the given (up to) four bytes in memory order.
std::uint32_t reg(std::string_view bytes)
{
	std::uint32_t value = 0;
	// Byte i goes to bits 8 * i, so "AB" becomes 0x00004241 and the missing bytes stay zero. The
	// step through unsigned char keeps a byte above 0x7F from being sign-extended over the bytes
	// after it.
	for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
		value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
	return value;
}

std::string read_file(const fs::path &path)
{
	// A file that cannot be opened gives an empty text, so callers check what they find in it.
	// Reading to the end also suits /proc, whose files report a size of zero.
	std::ifstream stream(path);
	std::ostringstream text;
	text << stream.rdbuf();
	return text.str();
}

// The value of the first "key : value" line of /proc/cpuinfo, or nothing.
std::optional<std::string> cpuinfo_field(std::string_view key)
{
	std::istringstream lines(read_file("/proc/cpuinfo"));
	for (std::string line; std::getline(lines, line);) {
		// The key is compared with the start of the line only, so "model" would also match a
		// "model name" line that comes first.
		if (line.compare(0, key.size(), key) != 0)
			continue;
		const auto colon = line.find(':');
		if (colon == std::string::npos)
			continue;
		// "vendor_id\t: GenuineIntel" gives "GenuineIntel". A key with nothing but blanks after
		// its colon gives an empty string, which differs from the nullopt of a key that is not
		// there.
		const auto start = line.find_first_not_of(' ', colon + 1);
		return start == std::string::npos ? std::string() : line.substr(start);
	}
	return std::nullopt;
}

// ---- processor -------------------------------------------------------------

TEST(platform_vendor, formats_each_register_right_aligned_to_four_characters)
{
	// Each register's text ends at its first zero byte and is then filled with blanks on the left:
	// "M" becomes "   M", "AB\0C" becomes "  AB", and "\0ABC" becomes four blanks. The cases with
	// a zero byte inside give their length, as a view made from the plain literal would end at
	// that byte.
	struct {
		std::string_view ebx, edx, ecx;
		std::string_view expected;
	} const cases[] = {
		{"Genu", "ineI", "ntel", "GenuineIntel"},
		{"Auth", "enti", "cAMD", "AuthenticAMD"},
		{"TCGT", "CGTC", "GTCG", "TCGTCGTCGTCG"},
		{"Micr", "osof", "t Hv", "Microsoft Hv"},
		{"KVMK", "VMKV", "M", "KVMKVMKV   M"},
		{"AB", "ineI", "ntel", "  ABineIntel"},
		{"", "ineI", "ntel", "    ineIntel"},
		{std::string_view("\0ABC", 4), "ineI", "ntel", "    ineIntel"},
		{std::string_view("AB\0C", 4), "ineI", "ntel", "  ABineIntel"},
		{"", "", "", "            "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.ebx) + "|" + std::string(c.edx) + "|" + std::string(c.ecx));
		const auto text = format_vendor(reg(c.ebx), reg(c.edx), reg(c.ecx));
		EXPECT_EQ(text.size(), 12u);
		EXPECT_EQ(text, c.expected);
	}
}

TEST(platform_vendor, maps_known_texts_and_keeps_unknown_ones)
{
	// The whole text must match, case and blanks included: "GenuineIntel" is Intel, while
	// "GenuineIntel " with one blank more is returned as it came.
	struct {
		std::string_view text;
		std::string_view expected;
	} const cases[] = {
		{"AuthenticAMD", "AMD"},
		{"AMDisbetter!", "AMD"},
		{"GenuineIntel", "Intel"},
		{"TCGTCGTCGTCG", "QEMU"},
		{"Microsoft Hv", "Microsoft Hyper-V"},
		{"VMwareVMware", "VMware"},
		{"XenVMMXenVMM", "Xen HVM"},
		{"bhyve bhyve", "byhve"},
		{" KVMKVMKVM ", "KVM"},
		{" lrpepyh vr", "Parallels"},
		// Unknown texts come back unchanged, including near misses.
		{"CentaurHauls", "CentaurHauls"},
		{"HygonGenuine", "HygonGenuine"},
		{"genuineintel", "genuineintel"},
		{"GenuineIntel ", "GenuineIntel "},
		{"bhyve bhyve ", "bhyve bhyve "},
		{" KVMKVMKVM  ", " KVMKVMKVM  "},
		{"            ", "            "},
		{"", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("'") + std::string(c.text) + "'");
		EXPECT_EQ(vendor_name(c.text), c.expected);
	}
}

TEST(platform_vendor, probe_reports_what_the_kernel_reports)
{
	unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
	// Leaf 0 spells the vendor in the order ebx, edx, ecx, but the macro fills eax, ebx, ecx, edx.
	// That is why the arguments of format_vendor() change places; in register order "GenuineIntel"
	// would read "GenuntelineI".
	__cpuid(0, eax, ebx, ecx, edx);
	const auto text = format_vendor(ebx, edx, ecx);
	EXPECT_EQ(text.size(), 12u);
	EXPECT_EQ(cpu_vendor(), vendor_name(text));

	const auto kernel_vendor = cpuinfo_field("vendor_id");
	ASSERT_TRUE(kernel_vendor.has_value());
	EXPECT_EQ(cpu_vendor(), vendor_name(*kernel_vendor));
}

std::array<char, 48> blocks_of(std::string_view a, std::string_view b, std::string_view c)
{
	std::array<char, 48> blocks{};
	// Each part is cut to sixteen bytes and placed at offset 0, 16 or 32 of an array that starts
	// out as zeros. "3.20GHz" is therefore followed by nine zero bytes, while a part of sixteen
	// bytes has no terminator at all.
	std::memcpy(blocks.data(), a.data(), std::min<std::size_t>(a.size(), 16));
	std::memcpy(blocks.data() + 16, b.data(), std::min<std::size_t>(b.size(), 16));
	std::memcpy(blocks.data() + 32, c.data(), std::min<std::size_t>(c.size(), 16));
	return blocks;
}

TEST(platform_brand, joins_blocks_each_up_to_its_first_zero_byte)
{
	struct {
		std::array<char, 48> blocks;
		std::string_view expected;
	} const cases[] = {
		// Full blocks carry no terminator; the next block follows directly.
		{blocks_of("Intel(R) Core(TM", ") i7-8700 CPU @ ", "3.20GHz"),
		 "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
		// Blanks the processor puts around the brand stay.
		{blocks_of("        Intel(R)", " Xeon(R) CPU    ", "  "), "        Intel(R) Xeon(R) CPU      "},
		{blocks_of("AMD EPYC 7B13 64", "-Core Processor ", "                "),
		 "AMD EPYC 7B13 64-Core Processor                 "},
		// A zero byte ends only its own block.
		{blocks_of(std::string_view("AMD\0junk", 8), "EPYC", ""), "AMDEPYC"},
		{blocks_of("", "", "QEMU Virtual CPU"), "QEMU Virtual CPU"},
		{blocks_of("", "", ""), ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.expected));
		EXPECT_EQ(format_brand(c.blocks), c.expected);
	}
}

TEST(platform_brand, probe_reports_the_processor_brand)
{
	unsigned highest = 0, ebx = 0, ecx = 0, edx = 0;
	// This leaf returns the highest extended leaf in eax. The brand occupies leaves 0x80000002 to
	// 0x80000004, so a processor that stops below the last of them has no brand to read, and the
	// probe has to say "Unknown".
	__cpuid(0x80000000u, highest, ebx, ecx, edx);
	if (highest < 0x80000004u) {
		EXPECT_EQ(cpu_brand(), "Unknown");
		return;
	}
	// The kernel's "model name" may differ under a hypervisor, so read the
	// processor directly.
	char raw[49] = {};
	// One leaf carries sixteen bytes of the brand in the order eax, ebx, ecx, edx, which is the
	// order of r, so a plain copy keeps the text in sequence. The third leaf fills bytes 32 to 47
	// and leaves the last byte of raw zero.
	for (unsigned leaf = 0; leaf < 3; ++leaf) {
		unsigned r[4] = {};
		__cpuid(0x80000002u + leaf, r[0], r[1], r[2], r[3]);
		std::memcpy(raw + 16 * leaf, r, 16);
	}
	std::string expected;
	// The length is limited to sixteen because a full block has no zero byte of its own; an
	// unlimited search would run on into the next block and add its text twice.
	for (int block = 0; block < 3; ++block)
		expected += std::string(raw + 16 * block, strnlen(raw + 16 * block, 16));
	EXPECT_EQ(cpu_brand(), expected);
	EXPECT_LE(cpu_brand().size(), 48u);
	EXPECT_NE(cpu_brand().find_first_not_of(' '), std::string::npos);
}

// ---- memory, operating system, user ----------------------------------------

TEST(platform_memory, physical_memory_is_what_the_kernel_counts)
{
	std::istringstream meminfo(read_file("/proc/meminfo"));
	std::string key;
	std::uint64_t kibibytes = 0;
	// Extraction splits at white space: "MemTotal:  16384 kB" gives the key with its colon and the
	// number 16384. If the file could not be read, the key stays empty and the next check ends the
	// test.
	meminfo >> key >> kibibytes;
	ASSERT_EQ(key, "MemTotal:");
	ASSERT_GT(kibibytes, 0u);
	// The division drops a remainder below one KiB: for a kernel count of 16384, every result from
	// 16777216 to 16778239 bytes passes.
	EXPECT_EQ(total_physical_memory() / 1024, kibibytes);
}

TEST(platform_memory, virtual_memory_is_the_user_address_space)
{
	// 2^47 bytes are 128 TiB, the lower half of the 48-bit addresses of x86-64. The expected value
	// is a constant and does not depend on the memory or swap of the machine.
	EXPECT_EQ(total_virtual_memory(), std::uint64_t{1} << 47);
}

TEST(platform_os, name_and_numbers_come_from_the_kernel)
{
	utsname names{};
	ASSERT_EQ(uname(&names), 0);
	EXPECT_EQ(os_name(), "Linux");
	EXPECT_EQ(os_name(), names.sysname);
	const auto numbers = os_version();
	EXPECT_GE(numbers.size(), 2u);
	// Nine is the most numbers parse_release() returns, as the eleven-number case in the next test
	// shows.
	EXPECT_LE(numbers.size(), 9u);
	EXPECT_EQ(numbers, parse_release(names.release));
	auto release = read_file("/proc/sys/kernel/osrelease");
	// The file ends in a line break that uname() does not give. If the text were empty or only
	// line breaks, npos + 1 would wrap to 0 and everything would be erased, so the comparison
	// would fail without an exception.
	release.erase(release.find_last_not_of('\n') + 1);
	EXPECT_EQ(release, names.release);
	EXPECT_GE(numbers.at(0), 2u);
}

TEST(platform_os, release_text_gives_its_leading_dotted_numbers)
{
	using numbers = std::vector<std::uint64_t>;
	// Reading stops at the first part that is no number: "6.1.0-18-amd64" ends at the dash with 6,
	// 1, 0, and "6..1" ends at the empty part with 6 alone. A number above 2^64 - 1 stops it too,
	// so 18446744073709551616 in first place leaves nothing. A sign, letter or blank in front is
	// not skipped.
	struct {
		std::string_view release;
		numbers expected;
	} const cases[] = {
		{"6.1.0-18-amd64", {6, 1, 0}},
		{"5.15.0-91-generic", {5, 15, 0}},
		{"6.6.87.2-microsoft-standard-WSL2", {6, 6, 87, 2}},
		{"6.7.4-arch1-1", {6, 7, 4}},
		{"4.19", {4, 19}},
		{"6", {6}},
		{"6..1", {6}},
		{"6.1.", {6, 1}},
		{"1.2.3.4.5.6.7.8.9.10.11", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
		{"18446744073709551615.1", {18446744073709551615u, 1}},
		{"18446744073709551616.1", {}},
		{"-6.1", {}},
		{"v6.1", {}},
		{" 6.1", {}},
		{"", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("'") + std::string(c.release) + "'");
		EXPECT_EQ(parse_release(c.release), c.expected);
	}
}

TEST(platform_os, platform_word_names_linux)
{
	EXPECT_EQ(platform_word(), "Linux");
}

// Runs user_name() in a child process with the given effective user id.
std::string user_name_as(uid_t uid)
{
	int channel[2];
	if (pipe(channel) != 0)
		return "pipe failed";
	// All three user ids are given up, which cannot be taken back, so this happens in a child and
	// the test program keeps its own rights for the tests that follow.
	const pid_t child = fork();
	if (child == 0) {
		close(channel[0]);
		if (setresuid(uid, uid, uid) != 0)
			_exit(2);
		const auto name = user_name();
		const bool written = write(channel[1], name.data(), name.size()) == static_cast<ssize_t>(name.size());
		// _exit() skips the exit handlers and the buffered output the child copied from the test
		// program; exit() could print that output a second time.
		_exit(written ? 0 : 3);
	}
	// The parent has to close its own writing end before it reads. While any copy is open, read()
	// waits for more and the loop below would never see the end of the name.
	close(channel[1]);
	std::string name;
	char buffer[256];
	for (ssize_t n; (n = read(channel[0], buffer, sizeof(buffer))) > 0;)
		name.append(buffer, static_cast<std::size_t>(n));
	close(channel[0]);
	int status = 0;
	waitpid(child, &status, 0);
	// Exit code 2 means the user could not be changed, 3 that the name was not fully written. Both
	// become a text that no caller expects, so the comparison fails visibly.
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return "child failed";
	return name;
}

TEST(platform_user, name_is_the_account_databases_name_of_the_effective_user)
{
	const passwd *account = getpwuid(geteuid());
	ASSERT_NE(account, nullptr);
	EXPECT_EQ(user_name(), account->pw_name);
}

TEST(platform_user, other_accounts_and_missing_entries)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "switching users needs root";
	const passwd *nobody = getpwnam("nobody");
	ASSERT_NE(nobody, nullptr);
	EXPECT_EQ(user_name_as(nobody->pw_uid), "nobody");

	uid_t unlisted = 54321;
	// Looks upwards from an arbitrary id until the account database has no entry for it, so the
	// test does not rely on 54321 being unused on this machine.
	while (getpwuid(unlisted) != nullptr)
		++unlisted;
	EXPECT_EQ(user_name_as(unlisted), "Unknown");
}

TEST(platform_user, names_are_always_valid_utf8)
{
	// In these cases every byte that cannot be part of valid UTF-8 becomes one U+FFFD, the bytes
	// EF BF BD: the three bytes of an encoded surrogate give three of them, and the lone lead byte
	// in "J\xc3" gives one. Valid text comes back unchanged, whatever its script.
	struct {
		std::string_view text;
		std::string_view expected;
	} const cases[] = {
		{"root", "root"},
		{"J\xc3\xbcrgen", "J\xc3\xbcrgen"},
		{"\xe5\x90\x8d\xe5\x89\x8d", "\xe5\x90\x8d\xe5\x89\x8d"},
		{"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
		{"J\xfcrgen", "J\xef\xbf\xbdrgen"},                                       // Latin-1
		{"J\xc3", "J\xef\xbf\xbd"},                                               // cut short
		{"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                 // overlong
		{"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                 // surrogate
		{"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // above U+10FFFF
		{"", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.text));
		EXPECT_EQ(valid_utf8(c.text), c.expected);
	}
}

// ---- instance markers ------------------------------------------------------

// 0 when the abstract name could be bound (and was released again), else errno.
int bind_error(std::string_view name)
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	// The first byte of sun_path stays zero, which makes the name abstract, and the name follows
	// without a terminator. The length must end exactly at its last byte, because zero bytes after
	// it would count as part of the name: twenty characters give 2 + 1 + 20 = 23. The name must
	// fit into the 107 bytes left in sun_path.
	std::memcpy(address.sun_path + 1, name.data(), name.size());
	const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
	const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return errno;
	// errno is kept before close(), which may change it. Closing is enough to free an abstract
	// name, as there is no file to remove.
	const int result = bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 ? 0 : errno;
	close(fd);
	return result;
}

// Whether /proc/net/unix, where a supporter would look, lists the name.
bool listed(std::string_view name)
{
	// The kernel prints the leading zero byte as "@" and the name at the end of the line. The
	// blank and "@" belong to the comparison: without them a line for "Global\VEXRA for OBS
	// Studio" would also count as one for the plain name.
	const std::string suffix = " @" + std::string(name);
	std::istringstream lines(read_file("/proc/net/unix"));
	for (std::string line; std::getline(lines, line);) {
		// The length is checked first because the subtraction is unsigned and would wrap on a
		// shorter line, making compare() throw.
		if (line.size() >= suffix.size() &&
		    line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
			return true;
	}
	return false;
}

class platform_marker : public ::testing::Test {
protected:
	// Abstract socket names belong to a network namespace: a private one keeps
	// a plug-in loaded by another test program from answering for ours.
	static void SetUpTestSuite()
	{
		// This needs a privilege the user may lack. Then the tests go on in the shared namespace,
		// where SetUp() fails if another program holds a name. Children forked later are in the
		// same namespace as the test, so both sides see the same names.
		if (unshare(CLONE_NEWNET) != 0)
			std::fprintf(stderr, "note: no private network namespace (%s)\n", std::strerror(errno));
	}

	void SetUp() override
	{
		// Both names must be free beforehand; otherwise a later EADDRINUSE would say nothing about
		// the child's markers.
		ASSERT_EQ(bind_error(marker_name), 0);
		ASSERT_EQ(bind_error(global_marker_name), 0);
	}

	// Starts a child that creates the markers, reports through the status
	// pipe and then runs `then`.
	template<typename Then> pid_t start_holder(int status_pipe[2], Then then)
	{
		const pid_t child = fork();
		if (child == 0) {
			close(status_pipe[0]);
			// The markers are made in the child, so the test can try the names from outside and
			// see what happens when their owner ends. The byte is sent only afterwards: a caller
			// that has read it knows that creation is over.
			create_instance_markers();
			const char ready = 'r';
			if (write(status_pipe[1], &ready, 1) != 1)
				_exit(2);
			then();
			_exit(0);
		}
		// With this end closed, a child that dies before its byte makes the caller's read() return
		// 0, and the test fails where it would otherwise hang.
		close(status_pipe[1]);
		return child;
	}
};

TEST_F(platform_marker, names_are_taken_while_the_process_lives_and_vanish_when_it_exits)
{
	int status_pipe[2];
	int release_pipe[2];
	ASSERT_EQ(pipe2(status_pipe, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(release_pipe, O_CLOEXEC), 0);
	const pid_t holder = start_holder(status_pipe, [&] {
		// The child also got a copy of the writing end. It must close it, or its own copy would
		// keep the read below from ever ending when the test lets go.
		close(release_pipe[1]);
		char byte;
		while (read(release_pipe[0], &byte, 1) > 0) {
		}
	});
	close(release_pipe[0]);

	char ready = 0;
	ASSERT_EQ(read(status_pipe[0], &ready, 1), 1);
	EXPECT_EQ(bind_error(marker_name), EADDRINUSE);
	EXPECT_EQ(bind_error(global_marker_name), EADDRINUSE);
	EXPECT_TRUE(listed(marker_name));
	EXPECT_TRUE(listed(global_marker_name));

	close(release_pipe[1]);
	int status = 0;
	// Waiting comes before the checks: once the child is reaped, its sockets are closed, so the
	// names can be tried at once without polling.
	ASSERT_EQ(waitpid(holder, &status, 0), holder);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	close(status_pipe[0]);

	EXPECT_FALSE(listed(marker_name));
	EXPECT_FALSE(listed(global_marker_name));
	EXPECT_EQ(bind_error(marker_name), 0);
	EXPECT_EQ(bind_error(global_marker_name), 0);
}

TEST_F(platform_marker, programs_the_process_starts_do_not_inherit_the_names)
{
	int status_pipe[2];
	int input_pipe[2];
	int output_pipe[2];
	ASSERT_EQ(pipe2(status_pipe, O_CLOEXEC), 0);
	ASSERT_EQ(pipe(input_pipe), 0);
	ASSERT_EQ(pipe(output_pipe), 0);
	const pid_t holder = start_holder(status_pipe, [&] {
		dup2(input_pipe[0], STDIN_FILENO);
		dup2(output_pipe[1], STDOUT_FILENO);
		// dup2() has left copies on standard input and output, so the originals can go. The
		// writing end of the input matters most: if cat kept it, cat would never reach the end of
		// its own input and the final waitpid() would hang.
		for (const int fd : {input_pipe[0], input_pipe[1], output_pipe[0], output_pipe[1]})
			close(fd);
		// exec keeps the process id, so the holder the test waits for is now the shell and then
		// cat. cat stays alive until its input is closed.
		execl("/bin/sh", "sh", "-c", "echo started; exec cat >/dev/null", static_cast<char *>(nullptr));
		_exit(3);
	});
	close(input_pipe[0]);
	close(output_pipe[1]);

	char ready = 0;
	ASSERT_EQ(read(status_pipe[0], &ready, 1), 1);
	close(status_pipe[0]);
	// Once the started program writes, its exec has finished, closing included.
	char started[8] = {};
	ASSERT_EQ(read(output_pipe[0], started, sizeof(started)), 8);
	EXPECT_EQ(std::string(started, 8), "started\n");
	int status = 0;
	// A result of 0 means that the process still runs. The names found free below were thus
	// released by exec, and not by the end of the process.
	ASSERT_EQ(waitpid(holder, &status, WNOHANG), 0) << "the started program ended early";
	EXPECT_EQ(bind_error(marker_name), 0);
	EXPECT_EQ(bind_error(global_marker_name), 0);

	close(input_pipe[1]);
	close(output_pipe[0]);
	ASSERT_EQ(waitpid(holder, &status, 0), holder);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(platform_marker, a_name_taken_by_someone_else_leaves_the_other_one_working)
{
	// Another program already holds the plain name.
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	std::memcpy(address.sun_path + 1, marker_name.data(), marker_name.size());
	const int squatter = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(squatter, 0);
	ASSERT_EQ(bind(squatter, reinterpret_cast<const sockaddr *>(&address),
		       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + marker_name.size())),
		  0);

	int status_pipe[2];
	int release_pipe[2];
	ASSERT_EQ(pipe2(status_pipe, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(release_pipe, O_CLOEXEC), 0);
	const pid_t holder = start_holder(status_pipe, [&] {
		close(release_pipe[1]);
		char byte;
		while (read(release_pipe[0], &byte, 1) > 0) {
		}
	});
	close(release_pipe[0]);

	char ready = 0;
	// The byte arrives although the first name was taken, so create_instance_markers() neither
	// ends the process nor stops at the failure.
	ASSERT_EQ(read(status_pipe[0], &ready, 1), 1);
	EXPECT_EQ(bind_error(global_marker_name), EADDRINUSE);

	close(release_pipe[1]);
	// The child inherited this socket through fork(), where SOCK_CLOEXEC has no effect. The plain
	// name is therefore free only when this copy is closed and the child has ended, which is why
	// it is checked after waitpid().
	close(squatter);
	int status = 0;
	ASSERT_EQ(waitpid(holder, &status, 0), holder);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	close(status_pipe[0]);
	EXPECT_EQ(bind_error(marker_name), 0);
	EXPECT_EQ(bind_error(global_marker_name), 0);
}

// ---- temporary folder ------------------------------------------------------

class platform_temp_folder : public ::testing::Test {
protected:
	void SetUp() override
	{
		// An unset TMPDIR is remembered as nullopt and not as an empty text, so TearDown() can
		// unset it again.
		if (const char *old = std::getenv("TMPDIR"))
			_old_tmpdir = old;
		for (const char *name : {"XDG_CACHE_HOME", "HOME"}) {
			if (const char *old = std::getenv(name))
				_old_environment[name] = old;
			// Without a cache folder of the user's, the shared temporary directory is used.
			unsetenv(name);
		}
		// mkdtemp() writes the chosen name over the X characters, so this has to be a writable
		// array.
		char pattern[] = "/tmp/vexra-platform-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		_base = pattern;
		set_tmpdir(_base);
		_old_umask = umask(022);
	}

	void TearDown() override
	{
		umask(_old_umask);
		if (_old_tmpdir)
			setenv("TMPDIR", _old_tmpdir->c_str(), 1);
		else
			unsetenv("TMPDIR");
		for (const char *name : {"XDG_CACHE_HOME", "HOME"}) {
			auto old = _old_environment.find(name);
			if (old != _old_environment.end())
				setenv(name, old->second.c_str(), 1);
			else
				unsetenv(name);
		}
		// The overload with an error code does not throw, so a failed cleanup cannot hide the
		// result of the test.
		std::error_code ignored;
		fs::remove_all(_base, ignored);
	}

	static void set_tmpdir(const fs::path &path) { setenv("TMPDIR", path.c_str(), 1); }

	static mode_t mode_of(const fs::path &path)
	{
		struct stat status {};
		// lstat() reports on a link itself, where stat() would give the mode of its target. The
		// mask 07777 below keeps the sticky, setuid and setgid bits, so a leftover 01000 shows up
		// in comparisons with 0700.
		EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
		return status.st_mode & 07777;
	}

	fs::path _base;
	// Each user has a name of their own in the shared temporary directory.
	static std::string own_name() { return "vexra-" + std::to_string(geteuid()); }
	fs::path folder() const { return _base / own_name(); }

private:
	std::optional<std::string> _old_tmpdir;
	std::map<std::string, std::string> _old_environment;
	mode_t _old_umask = 0;
};

TEST_F(platform_temp_folder, creates_a_private_folder_whatever_the_umask)
{
	// Under mask 0777 a folder requested with mode 0700 would come out with mode 0, and under mask
	// 0 one requested with 0777 would be open to everybody. The result has to be 0700 in each
	// case.
	for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0777}}) {
		SCOPED_TRACE(mask);
		fs::remove_all(folder());
		umask(mask);
		EXPECT_EQ(theme_download_folder(), folder());
		umask(022);
		EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder())));
		EXPECT_EQ(mode_of(folder()), 0700u);
	}
}

TEST_F(platform_temp_folder, an_existing_folder_of_ours_is_kept_and_tightened)
{
	// Tightening also means giving back: 0500 lacks the owner's right to write and must gain it,
	// while 01777 must lose its sticky bit. The archive inside shows that the folder is not
	// deleted and made anew.
	for (const mode_t mode : {mode_t{0700}, mode_t{0755}, mode_t{0777}, mode_t{01777}, mode_t{0500}}) {
		SCOPED_TRACE(mode);
		fs::create_directories(folder());
		std::ofstream(folder() / "theme.pack") << "archive";
		ASSERT_EQ(chmod(folder().c_str(), mode), 0);

		EXPECT_EQ(theme_download_folder(), folder());
		EXPECT_EQ(mode_of(folder()), 0700u);
		EXPECT_EQ(read_file(folder() / "theme.pack"), "archive");
		fs::remove_all(folder());
	}
}

TEST_F(platform_temp_folder, refuses_a_symbolic_link_in_its_place)
{
	const auto elsewhere = _base / "elsewhere";
	fs::create_directory(elsewhere);
	// With 0755 here, a change of mode that followed the link would show as 0700 in the check
	// after the refusal.
	ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
	fs::create_directory_symlink(elsewhere, folder());

	try {
		theme_download_folder();
		FAIL() << "a symbolic link was accepted";
	} catch (const std::runtime_error &error) {
		EXPECT_NE(std::string(error.what()).find("is a symbolic link"), std::string::npos) << error.what();
		EXPECT_NE(std::string(error.what()).find(folder().string()), std::string::npos) << error.what();
	}
	EXPECT_TRUE(fs::is_symlink(folder()));
	EXPECT_EQ(mode_of(elsewhere), 0755u);

	// A dangling link is refused the same way and nothing is created through it.
	fs::remove(folder());
	fs::create_directory_symlink(_base / "missing", folder());
	EXPECT_THROW(theme_download_folder(), std::runtime_error);
	EXPECT_FALSE(fs::exists(_base / "missing"));
}

TEST_F(platform_temp_folder, refuses_a_file_in_its_place)
{
	std::ofstream(folder()) << "not a folder";
	try {
		theme_download_folder();
		FAIL() << "a file was accepted";
	} catch (const std::runtime_error &error) {
		EXPECT_NE(std::string(error.what()).find("is not a directory"), std::string::npos) << error.what();
	}
	EXPECT_EQ(read_file(folder()), "not a folder");
}

TEST_F(platform_temp_folder, refuses_a_folder_of_another_user)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "giving a folder to another user needs root";
	const passwd *nobody = getpwnam("nobody");
	ASSERT_NE(nobody, nullptr);
	fs::create_directory(folder());
	// Mode 0777 leaves the owner as the only reason to refuse. The same mode at the end shows that
	// the folder was not altered before the refusal.
	ASSERT_EQ(chmod(folder().c_str(), 0777), 0);
	ASSERT_EQ(chown(folder().c_str(), nobody->pw_uid, nobody->pw_gid), 0);

	try {
		theme_download_folder();
		FAIL() << "another user's folder was accepted";
	} catch (const std::runtime_error &error) {
		EXPECT_NE(std::string(error.what()).find("belongs to another user"), std::string::npos) << error.what();
	}
	EXPECT_EQ(mode_of(folder()), 0777u);
}

// Archives go to the user's cache folder on disk, made private when missing; only a folder that is surely
// the user's own is used.
TEST_F(platform_temp_folder, uses_the_cache_folder_only_when_it_is_the_users_own)
{
	const fs::path cache = _base / "cache";
	fs::create_directory(cache);
	const fs::path home = _base / "home";
	fs::create_directory(home);
	std::ofstream(_base / "a-file") << "not a folder";
	fs::create_directory_symlink(cache, _base / "link-to-cache");
	const passwd *nobody = getpwnam("nobody");
	const fs::path foreign = _base / "foreign-cache";
	fs::create_directory(foreign);
	// Only root can give the folder away. For other users it stays their own, so the last case
	// then expects it to be used like any other cache folder.
	const bool can_give_away = geteuid() == 0 && nobody &&
				   chown(foreign.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;

	// The cases run in order on the same folders; the link, for example, leads to the cache folder
	// already used by the first. An unset or relative XDG_CACHE_HOME falls back to the home's
	// .cache, but an absolute one that cannot be used goes straight to the temporary directory: "a
	// file" expects folder() although HOME is set.
	struct {
		const char *name;
		std::optional<std::string> xdg_cache_home;
		std::optional<std::string> home;
		fs::path expected;
	} cases[] = {
		{"set and ours", cache.string(), home.string(), cache / "vexra"},
		{"missing, made with its parents", (_base / "new" / "cache").string(), std::nullopt,
		 _base / "new" / "cache" / "vexra"},
		{"a link to a folder of ours", (_base / "link-to-cache").string(), std::nullopt,
		 _base / "link-to-cache" / "vexra"},
		{"unset: the home's", std::nullopt, home.string(), home / ".cache" / "vexra"},
		{"relative: the home's", std::string("cache"), home.string(), home / ".cache" / "vexra"},
		{"neither", std::nullopt, std::nullopt, folder()},
		{"a file", (_base / "a-file").string(), home.string(), folder()},
		{"another user's", foreign.string(), std::nullopt, can_give_away ? folder() : foreign / "vexra"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (auto [name, value] :
		     {std::pair{"XDG_CACHE_HOME", &c.xdg_cache_home}, std::pair{"HOME", &c.home}}) {
			// A missing value has to be unset explicitly, or the setting of the previous case
			// would still apply.
			if (*value)
				setenv(name, (*value)->c_str(), 1);
			else
				unsetenv(name);
		}
		EXPECT_EQ(theme_download_folder(), c.expected);
		EXPECT_EQ(mode_of(c.expected), 0700u);
	}
	EXPECT_EQ(mode_of(_base / "new" / "cache"), 0700u) << "a cache folder it makes is private";
	EXPECT_EQ(mode_of(home / ".cache"), 0700u);
	EXPECT_TRUE(fs::is_empty(foreign) || !can_give_away);
}

TEST_F(platform_temp_folder, creation_failure_is_a_filesystem_error)
{
	// Not even root may create folders in /proc.
	set_tmpdir("/proc");
	try {
		theme_download_folder();
		FAIL() << "a folder was created in /proc";
	} catch (const fs::filesystem_error &error) {
		EXPECT_EQ(error.path1(), fs::path("/proc") / own_name());
		EXPECT_NE(std::string(error.what()).find("create_directories"), std::string::npos) << error.what();
		EXPECT_TRUE(error.code());
	}
}

// A staged theme takes its folder's name only when nothing has it: a plain rename would replace an empty
// folder, and a file could be replaced by a file.
TEST(platform_new_name, never_replaces_what_has_the_name)
{
	char pattern[] = "/tmp/vexra-new-name-XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	const fs::path base = pattern;
	fs::create_directories(base / "staged" / "images");
	std::ofstream(base / "staged" / "data.json") << "{}";
	std::ofstream(base / "file") << "a file";
	std::ofstream(base / "other file") << "kept";
	fs::create_directory(base / "empty folder");
	fs::create_directory_symlink(base / "nowhere", base / "dangling link");

	// "staged" is used as the source three times, so a refusal must also leave the source where it
	// is. The dangling link matters because a check that follows links would report the name as
	// free.
	struct {
		fs::path from, to;
	} taken[] = {{base / "staged", base / "empty folder"},
		     {base / "staged", base / "file"},
		     {base / "staged", base / "dangling link"},
		     {base / "file", base / "other file"}};
	for (const auto &c : taken) {
		SCOPED_TRACE(c.to);
		EXPECT_EQ(rename_to_new_name(c.from, c.to), std::errc::file_exists);
	}
	EXPECT_TRUE(fs::is_empty(base / "empty folder"));
	EXPECT_EQ(read_file(base / "other file"), "kept");
	EXPECT_TRUE(fs::is_symlink(base / "dangling link"));

	// The result is an error code, so false means that the rename worked.
	EXPECT_FALSE(rename_to_new_name(base / "staged", base / "Theme (1)"));
	EXPECT_TRUE(fs::is_regular_file(base / "Theme (1)" / "data.json"));
	EXPECT_FALSE(fs::exists(base / "staged"));
	EXPECT_EQ(rename_to_new_name(base / "missing", base / "anything"), std::errc::no_such_file_or_directory);
	fs::remove_all(base);
}

// The front-end library is found by a function of it: only what that library itself exports is taken, not
// what another library loaded beside it has under the name.
TEST(platform_loaded_library, finds_only_what_that_library_exports)
{
	// The library is identified by an address inside it, here that of strlen, and the handle is
	// left null. With neither of them, as in the last check, nothing is found.
	const loaded_library libc{nullptr, reinterpret_cast<const void *>(&strlen)};
	EXPECT_EQ(find_function(libc, "qsort"), dlsym(RTLD_DEFAULT, "qsort"));
	// This is the mangled name of std::terminate(). Finding it in the whole process first proves
	// that the null result below comes from the limit to one library, and not from a missing
	// function.
	void *terminate = dlsym(RTLD_DEFAULT, "_ZSt9terminatev");
	ASSERT_NE(terminate, nullptr) << "libstdc++ is loaded";
	EXPECT_EQ(find_function(libc, "_ZSt9terminatev"), nullptr) << "libstdc++'s, not libc's";
	EXPECT_EQ(find_function(libc, "obs_frontend_add_dock"), nullptr);
	EXPECT_EQ(find_function({nullptr, nullptr}, "qsort"), nullptr);
}

// A module whose worker outlives its unload asks to stay: the last dlclose then leaves it loaded, where
// otherwise it would take the module's code away.
TEST(platform_loaded_library, a_module_that_asks_to_stay_outlives_its_last_close)
{
	// The order matters: once the module has asked to stay, it remains for the rest of the
	// process, and a "not kept" round after that would find it still loaded.
	for (const bool keep : {false, true}) {
		SCOPED_TRACE(keep ? "kept" : "not kept");
		void *module = dlopen(VEXRA_TEST_KEPT_MODULE, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(module, nullptr) << dlerror();
		if (keep) {
			const auto ask = reinterpret_cast<bool (*)()>(dlsym(module, "vexra_keep_this_module_loaded"));
			ASSERT_NE(ask, nullptr);
			EXPECT_TRUE(ask());
		}
		dlclose(module);
		// RTLD_NOLOAD returns a handle only if the module is still in memory and never loads it. A
		// handle it returns counts as one more reference, so it is closed again.
		void *left = dlopen(VEXRA_TEST_KEPT_MODULE, RTLD_NOW | RTLD_NOLOAD);
		EXPECT_EQ(left != nullptr, keep);
		if (left)
			dlclose(left);
	}
}

// Linked into a program, the code is kept by the program itself.
TEST(platform_loaded_library, code_in_the_program_counts_as_kept)
{
	EXPECT_TRUE(keep_this_library_loaded());
}

} // namespace

/*
 * Gathers facts about the processor, memory, operating system and user, turning a failed system
 * query into "Unknown", zero, an empty list or a default name. The raw reads are kept apart from
 * the formatters: CPUID registers go through format_vendor and vendor_name or through
 * format_brand, and on Linux the kernel release goes through parse_release. Names read from Linux
 * pass valid_utf8, while Windows account names are converted from UTF-16 by to_utf8. Nothing is
 * cached or shared between calls, so the probes can be called in any order and each one asks
 * again.
 */
#include "probes.hpp"

#include <algorithm>
#include <charconv>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#define VEXRA_HAS_CPUID 1
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VEXRA_HAS_CPUID 1
#endif

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace vexra::platform {

namespace {

constexpr std::string_view unknown = "Unknown";

// Byte i of a register as it lies in memory (x86 is little-endian).
char register_byte(std::uint32_t value, int i)
{
	return static_cast<char>((value >> (8 * i)) & 0xffu);
}

// Writes exactly four bytes and no terminator, so `out` must have room for four.
void append_register_bytes(char *out, std::uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		out[i] = register_byte(value, i);
}

// Length of the valid UTF-8 sequence starting at pos, or 0 if there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos)
{
	// Plain char may be signed, so bytes are compared as unsigned; otherwise 0xc2 could count as
	// negative and pass for ASCII.
	const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
	const unsigned char lead = byte(pos);
	if (lead < 0x80)
		return 1;

	std::size_t length = 0;
	// Range allowed for the second byte. Some lead bytes narrow it below; later bytes always use
	// the full 0x80 to 0xbf.
	unsigned char low = 0x80;
	unsigned char high = 0xbf;
	// 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII characters.
	if (lead >= 0xc2 && lead <= 0xdf) {
		length = 2;
	} else if (lead >= 0xe0 && lead <= 0xef) {
		length = 3;
		low = lead == 0xe0 ? 0xa0 : low;   // no overlong forms
		high = lead == 0xed ? 0x9f : high; // no surrogates
	} else if (lead >= 0xf0 && lead <= 0xf4) {
		length = 4;
		low = lead == 0xf0 ? 0x90 : low;   // no overlong forms
		high = lead == 0xf4 ? 0x8f : high; // nothing above U+10FFFF
	} else {
		return 0;
	}
	// A sequence cut off by the end of the text is invalid; checking here also keeps the loop
	// below inside the view.
	if (pos + length > text.size())
		return 0;
	for (std::size_t i = 1; i < length; ++i) {
		const unsigned char lo = i == 1 ? low : 0x80;
		const unsigned char hi = i == 1 ? high : 0xbf;
		if (byte(pos + i) < lo || byte(pos + i) > hi)
			return 0;
	}
	return length;
}

#ifdef VEXRA_HAS_CPUID
struct cpuid_registers {
	std::uint32_t eax;
	std::uint32_t ebx;
	std::uint32_t ecx;
	std::uint32_t edx;
};

// Subleaf 0 is passed explicitly, because some leaves read ecx as an input and would otherwise
// depend on what it happened to hold.
cpuid_registers cpuid(std::uint32_t leaf)
{
#ifdef _MSC_VER
	int r[4] = {};
	__cpuidex(r, static_cast<int>(leaf), 0);
	return {static_cast<std::uint32_t>(r[0]), static_cast<std::uint32_t>(r[1]), static_cast<std::uint32_t>(r[2]),
		static_cast<std::uint32_t>(r[3])};
#else
	cpuid_registers r{};
	__cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
	return r;
#endif
}
#endif

} // namespace

std::string format_vendor(std::uint32_t ebx, std::uint32_t edx, std::uint32_t ecx)
{
	std::string text;
	// Leaf 0 spreads its text over ebx, edx, ecx in that order, not in register-number order. For
	// example, ebx 0x756e6547 gives "Genu", lowest byte first.
	for (const std::uint32_t value : {ebx, edx, ecx}) {
		std::string part;
		for (int i = 0; i < 4 && register_byte(value, i) != '\0'; ++i)
			part += register_byte(value, i);
		// Padding goes in front: a register holding only 0x41 gives three blanks and then "A", and
		// a zero register gives four blanks.
		text.append(4 - part.size(), ' ');
		text += part;
	}
	return text;
}

std::string vendor_name(std::string_view text)
{
	struct vendor {
		std::string_view text;
		std::string_view name;
	};
	static constexpr vendor vendors[] = {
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
	};
	for (const auto &entry : vendors) {
		if (entry.text == text)
			return std::string(entry.name);
	}
	return std::string(text);
}

std::string format_brand(const std::array<char, 48> &blocks)
{
	std::string text;
	for (std::size_t block = 0; block < 3; ++block) {
		const char *begin = blocks.data() + block * 16;
		// The search is bounded to 16 bytes, so a block without a zero byte is taken whole. A zero
		// ends only its own block; the next one is still appended.
		text.append(begin, std::find(begin, begin + 16, '\0'));
	}
	return text;
}

std::vector<std::uint64_t> parse_release(std::string_view release)
{
	std::vector<std::uint64_t> numbers;
	const char *position = release.data();
	const char *const end = release.data() + release.size();
	while (numbers.size() < 9) {
		std::uint64_t value = 0;
		const auto [next, error] = std::from_chars(position, end, value);
		// Stops on a missing number, as after the last dot in "6.", and on one too large for 64
		// bits; the numbers already read are kept.
		if (error != std::errc{})
			break;
		numbers.push_back(value);
		// In "6.1.0-18-amd64" the dash after 0 ends the list, so 18 is not taken for a version
		// part.
		if (next == end || *next != '.')
			break;
		position = next + 1;
	}
	return numbers;
}

std::string valid_utf8(std::string_view text)
{
	std::string result;
	result.reserve(text.size());
	for (std::size_t pos = 0; pos < text.size();) {
		const std::size_t length = utf8_sequence_length(text, pos);
		if (length == 0) {
			result += "\xef\xbf\xbd";
			// Only one byte is skipped, so a valid character right after a broken sequence
			// survives: the bytes e2 82 41 become two replacement characters and then "A".
			++pos;
		} else {
			result.append(text.substr(pos, length));
			pos += length;
		}
	}
	return result;
}

std::string cpu_vendor()
{
#ifdef VEXRA_HAS_CPUID
	const cpuid_registers r = cpuid(0);
	return vendor_name(format_vendor(r.ebx, r.edx, r.ecx));
#else
	return std::string(unknown);
#endif
}

std::string cpu_brand()
{
#ifdef VEXRA_HAS_CPUID
	// Leaf 0x80000000 returns the highest extended leaf in eax. All three brand leaves must exist,
	// since reading an unsupported one does not yield brand text.
	if (cpuid(0x80000000u).eax < 0x80000004u)
		return std::string(unknown);
	std::array<char, 48> blocks{};
	for (std::uint32_t i = 0; i < 3; ++i) {
		const cpuid_registers r = cpuid(0x80000002u + i);
		// Each leaf fills 16 bytes, so leaf 0x80000003 starts at offset 16. Unlike the vendor
		// text, the registers are used in the order eax, ebx, ecx, edx.
		char *block = blocks.data() + i * 16;
		append_register_bytes(block, r.eax);
		append_register_bytes(block + 4, r.ebx);
		append_register_bytes(block + 8, r.ecx);
		append_register_bytes(block + 12, r.edx);
	}
	return format_brand(blocks);
#else
	return std::string(unknown);
#endif
}

#ifdef _WIN32

namespace {

MEMORYSTATUSEX memory_status()
{
	static_assert(sizeof(MEMORYSTATUSEX) == 64, "memory status record layout");
	MEMORYSTATUSEX status{};
	// The call fails unless the size is set beforehand. On failure a zeroed record is returned,
	// which makes both memory probes report 0.
	status.dwLength = sizeof(status);
	if (!GlobalMemoryStatusEx(&status))
		return MEMORYSTATUSEX{};
	return status;
}

} // namespace

std::uint64_t total_physical_memory()
{
	return memory_status().ullTotalPhys;
}

std::uint64_t total_virtual_memory()
{
	return memory_status().ullTotalVirtual;
}

std::string os_name()
{
	return "Windows";
}

std::vector<std::uint64_t> os_version()
{
	static_assert(sizeof(OSVERSIONINFOEXW) == 284, "extended version record layout");
	OSVERSIONINFOEXW info{};
	// The size tells Windows that the extended record is passed, which is what fills in the
	// service pack, suite and product fields.
	info.dwOSVersionInfoSize = sizeof(info);
	// Deprecated, but it is the only call that reports what the host process
	// is told (compatibility shims included), which is what the report wants.
#ifdef _MSC_VER
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
	const BOOL ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW *>(&info));
#ifdef _MSC_VER
#pragma warning(pop)
#endif
	if (!ok)
		return {};
	// The position of each number is its meaning to the reader of the list, so the order must stay
	// as it is.
	return {info.dwMajorVersion, info.dwMinorVersion,    info.dwBuildNumber,
		info.dwPlatformId,   info.wServicePackMajor, info.wServicePackMinor,
		info.wSuiteMask,     info.wProductType,      info.wReserved};
}

std::string to_utf8(std::wstring_view text)
{
	if (text.empty())
		return {};
	// Four bytes per UTF-16 unit is more than any conversion needs.
	std::string result(text.size() * 4, '\0');
	const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
						static_cast<int>(result.size()), nullptr, nullptr);
	// Cuts the oversized buffer to the bytes written; a failed conversion returns 0 and so gives
	// an empty string.
	result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
	return result;
}

std::string user_name()
{
	std::array<wchar_t, 256> buffer{};
	DWORD length = static_cast<DWORD>(buffer.size());
	if (!GetUserNameW(buffer.data(), &length))
		return std::string(unknown);
	// The length counts the terminating zero.
	const std::size_t characters = length > 0 ? std::min<std::size_t>(length - 1, buffer.size()) : 0;
	return to_utf8(std::wstring_view(buffer.data(), characters));
}

std::string platform_word()
{
	return "Windows";
}

#else // Linux

std::uint64_t total_physical_memory()
{
	struct sysinfo info {};
	if (sysinfo(&info) != 0)
		return 0;
	// totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes are 16 GiB. Widening
	// before multiplying avoids overflow where unsigned long has 32 bits.
	return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

// The kernel offers no call for this; it is the user part of the address
// space, fixed by the architecture (4-level page tables on x86-64, 48-bit
// virtual addresses on Debian's arm64 kernels).
std::uint64_t total_virtual_memory()
{
#if defined(__x86_64__)
	return std::uint64_t{1} << 47;
#elif defined(__aarch64__)
	return std::uint64_t{1} << 48;
#else
	return 0;
#endif
}

std::string os_name()
{
	utsname names{};
	if (uname(&names) != 0 || names.sysname[0] == '\0')
		return "Linux";
	return valid_utf8(names.sysname);
}

std::vector<std::uint64_t> os_version()
{
	utsname names{};
	if (uname(&names) != 0)
		return {};
	return parse_release(names.release);
}

std::string user_name()
{
	const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
	// sysconf returns -1 when it has no suggestion, so 1024 bytes are the starting size.
	std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
	passwd entry{};
	passwd *found = nullptr;
	int error = 0;
	// ERANGE means the buffer was too small, so it is doubled and the call repeated. Growth ends
	// once the size reaches 1 MiB; if that is still too small, the error remains and the result is
	// "Unknown".
	while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
	       buffer.size() < (std::size_t{1} << 20))
		buffer.resize(buffer.size() * 2);
	// A user id without an account entry is not an error: the call returns 0 and leaves `found`
	// null, so both are checked. The name points into `buffer`, which must outlive its use.
	if (error != 0 || found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0')
		return std::string(unknown);
	// Account names are bytes; the report must be UTF-8 to be sent at all.
	return valid_utf8(found->pw_name);
}

std::string platform_word()
{
	return "Linux";
}

#endif

} // namespace vexra::platform

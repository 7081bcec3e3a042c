#pragma once

// Facts about the machine for the report sent with a machine token request:
// processor, memory, operating system and user. Every probe has a fallback
// and never throws (except on allocation failure).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexra::platform {

// Processor vendor name ("Intel", "AMD", ...) or the raw 12-character vendor
// text when it is not a known one.
std::string cpu_vendor();

// Processor brand text as the processor reports it (surrounding blanks kept),
// or "Unknown".
std::string cpu_brand();

// Installed physical memory in bytes; 0 when unknown.
std::uint64_t total_physical_memory();

// Size of a user process's virtual address space in bytes; 0 when unknown.
std::uint64_t total_virtual_memory();

// "Windows" on Windows; the kernel's name (for example "Linux") elsewhere.
std::string os_name();

// The operating system's version numbers; empty when they cannot be read.
std::vector<std::uint64_t> os_version();

// The account name of the user running the process, UTF-8, or "Unknown".
std::string user_name();

// The word that names this platform in the user agent: "Windows" or "Linux".
std::string platform_word();

// The vendor text of processor identification leaf 0: each register gives
// its bytes up to its first zero byte, right-aligned and blank-padded to 4
// characters, so the result is always 12 characters.
std::string format_vendor(std::uint32_t ebx, std::uint32_t edx, std::uint32_t ecx);

// The reported name for a vendor text, or the text itself when unknown.
std::string vendor_name(std::string_view text);

// The brand text of the three 16-byte blocks of leaves 0x80000002-0x80000004:
// each block contributes its bytes up to its own first zero byte.
std::string format_brand(const std::array<char, 48> &blocks);

// The leading dot-separated numbers of a kernel release such as
// "6.1.0-18-amd64" (giving 6, 1, 0); at most nine of them.
std::vector<std::uint64_t> parse_release(std::string_view release);

// The text with every byte sequence that is not valid UTF-8 replaced by
// U+FFFD, so that it can always be serialised as JSON.
std::string valid_utf8(std::string_view text);

#ifdef _WIN32
// UTF-16 text (without a terminating zero) converted to UTF-8.
std::string to_utf8(std::wstring_view text);
#endif

} // namespace vexra::platform

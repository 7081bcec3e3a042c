#pragma once

// What the fuzz targets share: a quiet log, a private folder per process, the plug-in's configuration
// store open on it, and the guard that every extraction runs under.
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <obs-module.h>
#include <util/base.h>

#include "configuration.hpp"

namespace vexra::fuzz {

// A finding: the reason on stderr, then abort() so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const std::string &why)
{
	std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n", why.c_str());
	std::fflush(stderr);
	std::abort();
}

inline void check(bool holds, const std::string &why)
{
	if (!holds)
		fail(why);
}

// Millions of runs would fill the terminal with the plug-in's expected warnings.
inline void quiet_log()
{
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);
}

// A folder of this process's own below $TMPDIR (else /tmp), removed at exit.
inline const std::filesystem::path &private_folder()
{
	static const std::filesystem::path folder = [] {
		const char *base = std::getenv("TMPDIR");
		std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexra-fuzz-XXXXXX";
		if (!mkdtemp(pattern.data()))
			throw std::runtime_error("cannot make a private folder below " + pattern);
		std::atexit([] {
			std::error_code ignored;
			std::filesystem::remove_all(private_folder(), ignored);
		});
		return std::filesystem::path(pattern);
	}();
	return folder;
}

inline void write_file(const std::filesystem::path &path, const std::string &bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	if (!out)
		throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Real libobs started once per process with the plug-in's configuration folder in the private folder, and
// a module handle named "vexra" (a module of this folder that does nothing) standing for the plug-in, so that
// the configuration store finds its file as in OBS. Returns the plug-in's configuration folder.
std::filesystem::path start_libobs();

} // namespace vexra::fuzz

namespace vexra::fuzz {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool valid_utf8(const std::string &text)
{
	for (size_t i = 0; i < text.size();) {
		const auto lead = static_cast<unsigned char>(text[i]);
		const size_t length = lead < 0x80                    ? 1
				      : lead >= 0xc2 && lead <= 0xdf ? 2
				      : lead >= 0xe0 && lead <= 0xef ? 3
				      : lead >= 0xf0 && lead <= 0xf4 ? 4
								     : 0;
		if (length == 0 || i + length > text.size())
			return false;
		uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
		for (size_t k = 1; k < length; ++k) {
			const auto next = static_cast<unsigned char>(text[i + k]);
			if ((next & 0xc0) != 0x80)
				return false;
			code = (code << 6) | (next & 0x3f);
		}
		static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
		if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
			return false;
		i += length;
	}
	return true;
}

// The input cut at its first `count` newlines: `count` lines, then the rest.
inline std::vector<std::string> split_lines(const uint8_t *data, size_t size, size_t count)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	std::vector<std::string> parts;
	size_t start = 0;
	for (size_t i = 0; i < count; ++i) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos) {
			parts.push_back(text.substr(start));
			start = text.size();
			continue;
		}
		parts.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	parts.push_back(text.substr(std::min(start, text.size())));
	return parts;
}

} // namespace vexra::fuzz

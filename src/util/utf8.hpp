#pragma once

#include <filesystem>
#include <string>

namespace vexra::util {

// A path as UTF-8 text, the form libobs, libzip and the log take it in on every platform.
inline std::string utf8(const std::filesystem::path &path)
{
	auto text = path.u8string();
	return std::string(text.begin(), text.end());
}

} // namespace vexra::util

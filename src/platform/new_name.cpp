#include "platform/new_name.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vexra::platform {

#ifdef _WIN32

// Without MOVEFILE_REPLACE_EXISTING, Windows refuses a name that is taken.
std::error_code rename_to_new_name(const std::filesystem::path &from, const std::filesystem::path &to)
{
	if (MoveFileExW(from.c_str(), to.c_str(), 0))
		return {};
	const DWORD error = GetLastError();
	if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
		return std::make_error_code(std::errc::file_exists);
	return std::error_code(static_cast<int>(error), std::system_category());
}

#else

namespace {
#ifndef RENAME_NOREPLACE
constexpr unsigned int RENAME_NOREPLACE = 1;
#endif

int rename_noreplace(const char *from, const char *to)
{
#ifdef SYS_renameat2
	return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
	errno = ENOSYS;
	return -1;
#endif
}
} // namespace

std::error_code rename_to_new_name(const std::filesystem::path &from, const std::filesystem::path &to)
{
	if (rename_noreplace(from.c_str(), to.c_str()) == 0)
		return {};
	if (errno != EINVAL && errno != ENOSYS)
		return std::error_code(errno, std::generic_category());
	// A file system that cannot promise it: a look first, then a plain rename, which still never replaces
	// a folder that holds anything.
	struct stat status {};
	if (lstat(to.c_str(), &status) == 0)
		return std::make_error_code(std::errc::file_exists);
	if (std::rename(from.c_str(), to.c_str()) != 0)
		return std::error_code(errno, std::generic_category());
	return {};
}

#endif

} // namespace vexra::platform

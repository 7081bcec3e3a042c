#include "temp_folder.hpp"

#ifndef _WIN32
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#endif

namespace vexra::platform {

namespace {

constexpr char folder_name[] = "vexra";

} // namespace

#ifdef _WIN32

std::filesystem::path theme_download_folder()
{
	auto folder = std::filesystem::temp_directory_path() / folder_name;
	std::filesystem::create_directories(folder);
	return folder;
}

#else

namespace {

[[noreturn]] void refuse(const std::filesystem::path &folder, const char *reason)
{
	throw std::runtime_error("Download folder '" + folder.string() + "' " + reason + "; refusing to use it.");
}

[[noreturn]] void fail(const std::filesystem::path &folder, int error)
{
	throw std::filesystem::filesystem_error("create_directories", folder,
						std::error_code(error, std::generic_category()));
}

// Explains why the folder could not be opened as a directory of its own.
[[noreturn]] void refuse_unopenable(const std::filesystem::path &folder, int error)
{
	struct stat status {};
	if (lstat(folder.c_str(), &status) == 0) {
		if (S_ISLNK(status.st_mode))
			refuse(folder, "is a symbolic link");
		if (!S_ISDIR(status.st_mode))
			refuse(folder, "is not a directory");
	}
	fail(folder, error);
}

// Closes the descriptor whichever way the checks end.
struct descriptor {
	int fd;
	~descriptor() { close(fd); }
};

// The user's own runtime folder when the session has one; else a name of the user's own in the shared
// temporary directory, so that one account's folder never stands in another's way.
std::filesystem::path private_location()
{
	if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
		struct stat status {};
		if (stat(runtime, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid())
			return std::filesystem::path(runtime) / folder_name;
	}
	// temp_directory_path() makes sure the parent exists and is a directory.
	return std::filesystem::temp_directory_path() /
	       (std::string(folder_name) + "-" + std::to_string(static_cast<unsigned long>(geteuid())));
}

} // namespace

std::filesystem::path theme_download_folder()
{
	const auto folder = private_location();

	if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
		fail(folder, errno);

	// Everything after this looks at the folder through one descriptor that
	// never followed a symbolic link, so what is checked is what is changed.
	const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		refuse_unopenable(folder, errno);
	const descriptor opened{fd};

	struct stat status {};
	if (fstat(opened.fd, &status) != 0)
		fail(folder, errno);
	if (!S_ISDIR(status.st_mode))
		refuse(folder, "is not a directory");
	if (status.st_uid != geteuid())
		refuse(folder, "belongs to another user");
	if ((status.st_mode & 07777) != 0700 && fchmod(opened.fd, 0700) != 0)
		fail(folder, errno);
	return folder;
}

#endif

} // namespace vexra::platform

#include "temp_folder.hpp"

#ifdef _WIN32
#include "probes.hpp"

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#else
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

namespace {

[[noreturn]] void refuse(const std::filesystem::path &folder, const char *reason)
{
	throw std::runtime_error("Download folder '" + to_utf8(folder.native()) + "' " + reason +
				 "; refusing to use it.");
}

[[noreturn]] void fail(const std::filesystem::path &folder, DWORD error)
{
	throw std::filesystem::filesystem_error("create_directories", folder,
						std::error_code(static_cast<int>(error), std::system_category()));
}

// The token and the security descriptor are released whichever way the checks end.
struct token_handle {
	HANDLE value = nullptr;
	~token_handle()
	{
		if (value)
			CloseHandle(value);
	}
};

struct local_memory {
	PSECURITY_DESCRIPTOR value = nullptr;
	~local_memory()
	{
		if (value)
			LocalFree(value);
	}
};

std::vector<unsigned char> token_information(const std::filesystem::path &folder, HANDLE token,
					     TOKEN_INFORMATION_CLASS kind)
{
	DWORD size = 0;
	GetTokenInformation(token, kind, nullptr, 0, &size);
	if (size == 0)
		fail(folder, GetLastError());
	std::vector<unsigned char> buffer(size);
	if (!GetTokenInformation(token, kind, buffer.data(), size, &size))
		fail(folder, GetLastError());
	return buffer;
}

// What an elevated process creates belongs to the token's default owner (the Administrators group) rather
// than to the user, so either of the two counts as ours.
bool owned_by_this_user(const std::filesystem::path &folder, PSID owner)
{
	token_handle token;
	if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.value))
		fail(folder, GetLastError());
	const auto user = token_information(folder, token.value, TokenUser);
	if (EqualSid(owner, reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid))
		return true;
	const auto default_owner = token_information(folder, token.value, TokenOwner);
	return EqualSid(owner, reinterpret_cast<const TOKEN_OWNER *>(default_owner.data())->Owner);
}

} // namespace

// The temporary directory is the user's own, yet a junction planted there, or a folder someone else made
// first, would send the downloads somewhere they choose.
std::filesystem::path theme_download_folder()
{
	const auto folder = std::filesystem::temp_directory_path() / folder_name;

	if (!CreateDirectoryW(folder.c_str(), nullptr)) {
		const DWORD error = GetLastError();
		if (error != ERROR_ALREADY_EXISTS)
			fail(folder, error);
	}

	const DWORD attributes = GetFileAttributesW(folder.c_str());
	if (attributes == INVALID_FILE_ATTRIBUTES)
		fail(folder, GetLastError());
	if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
		refuse(folder, "is a junction or a symbolic link");
	if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
		refuse(folder, "is not a directory");

	PSID owner = nullptr;
	local_memory descriptor;
	const DWORD error = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
						  nullptr, nullptr, nullptr, &descriptor.value);
	if (error != ERROR_SUCCESS)
		fail(folder, error);
	if (!owner || !owned_by_this_user(folder, owner))
		refuse(folder, "belongs to another user");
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

// An absolute folder of the effective user, made (private) with its missing parents when it can be.
bool own_folder(const std::filesystem::path &folder)
{
	std::error_code ignored;
	if (!std::filesystem::exists(folder, ignored)) {
		std::filesystem::create_directories(folder.parent_path(), ignored);
		mkdir(folder.c_str(), 0700);
	}
	struct stat status {};
	return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
}

// The user's cache folder on disk: archives are large, and a memory-backed runtime folder is no place for
// them. Without one, a name of the user's own in the shared temporary directory, so that one account's
// folder never stands in another's way.
std::filesystem::path private_location()
{
	std::filesystem::path cache;
	if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
		cache = xdg;
	else if (const char *home = std::getenv("HOME"); home && home[0] == '/')
		cache = std::filesystem::path(home) / ".cache";
	if (!cache.empty() && own_folder(cache))
		return cache / folder_name;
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

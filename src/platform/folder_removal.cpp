#include "platform/folder_removal.hpp"

#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vexra::platform {
namespace {

// Shared by both systems: when to stop, and what to report.
class removal_walk {
public:
	removal_walk(const std::function<bool()> &stop, folder_removal &result) : stop(stop), result(result) {}

	bool should_stop()
	{
		if (!result.stopped && stop && stop())
			result.stopped = true;
		return result.stopped;
	}

	void fail(const std::filesystem::path &path, std::error_code error)
	{
		result.failures.push_back({path, error});
	}

	size_t failures() const { return result.failures.size(); }
	bool stopped() const { return result.stopped; }

private:
	const std::function<bool()> &stop;
	folder_removal &result;
};

#ifdef _WIN32

std::error_code last_error()
{
	return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

bool gone(DWORD error)
{
	return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A link, a junction or any other reparse point is removed as what it is, never entered.
void remove_entry(removal_walk &walk, const std::filesystem::path &path, DWORD attributes);

void empty_folder(removal_walk &walk, const std::filesystem::path &folder)
{
	WIN32_FIND_DATAW found;
	HANDLE search =
		FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
	if (search == INVALID_HANDLE_VALUE) {
		if (!gone(GetLastError()))
			walk.fail(folder, last_error());
		return;
	}
	std::vector<std::pair<std::wstring, DWORD>> entries;
	do {
		const std::wstring name = found.cFileName;
		if (name != L"." && name != L"..")
			entries.emplace_back(name, found.dwFileAttributes);
	} while (FindNextFileW(search, &found));
	FindClose(search);
	for (const auto &[name, attributes] : entries) {
		if (walk.should_stop())
			return;
		remove_entry(walk, folder / name, attributes);
	}
}

void remove_entry(removal_walk &walk, const std::filesystem::path &path, DWORD attributes)
{
	const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
	if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
		// Looked at again just before it is entered: it may have become a junction since it was listed.
		const DWORD now = GetFileAttributesW(path.c_str());
		if (now == INVALID_FILE_ATTRIBUTES) {
			if (!gone(GetLastError()))
				walk.fail(path, last_error());
			return;
		}
		if (now & FILE_ATTRIBUTE_REPARSE_POINT || !(now & FILE_ATTRIBUTE_DIRECTORY)) {
			remove_entry(walk, path, now);
			return;
		}
		const size_t before = walk.failures();
		empty_folder(walk, path);
		if (walk.stopped())
			return;
		if (!RemoveDirectoryW(path.c_str())) {
			const DWORD error = GetLastError();
			// A folder that kept a file which could not go was reported through that file.
			if (!gone(error) && !(error == ERROR_DIR_NOT_EMPTY && walk.failures() > before))
				walk.fail(path, last_error());
		}
		return;
	}
	const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
	if (!removed && !gone(GetLastError()))
		walk.fail(path, last_error());
}

#else

std::error_code error_of(int code)
{
	return std::error_code(code, std::generic_category());
}

// Everything below is reached through descriptors of the folders already opened without following links:
// a folder replaced by a link on the way is not entered but removed as the link it has become.
void empty_folder(removal_walk &walk, int folder, const std::filesystem::path &path);

void remove_entry(removal_walk &walk, int parent, const std::string &name, const std::filesystem::path &path)
{
	struct stat status {};
	if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
		if (errno != ENOENT)
			walk.fail(path, error_of(errno));
		return;
	}
	if (S_ISDIR(status.st_mode)) {
		const int child = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (child >= 0) {
			const size_t before = walk.failures();
			empty_folder(walk, child, path);
			close(child);
			if (walk.stopped())
				return;
			if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
			    !(errno == ENOTEMPTY && walk.failures() > before))
				walk.fail(path, error_of(errno));
			return;
		}
		if (errno == ENOENT)
			return;
		if (errno != ELOOP && errno != ENOTDIR) {
			walk.fail(path, error_of(errno));
			return;
		}
	}
	if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
		walk.fail(path, error_of(errno));
}

void empty_folder(removal_walk &walk, int folder, const std::filesystem::path &path)
{
	// The listing has a descriptor of its own, which closedir closes.
	const int listing = dup(folder);
	DIR *stream = listing < 0 ? nullptr : fdopendir(listing);
	if (!stream) {
		const int error = errno;
		if (listing >= 0)
			close(listing);
		walk.fail(path, error_of(error));
		return;
	}
	std::vector<std::string> names;
	errno = 0;
	while (const dirent *entry = readdir(stream)) {
		const std::string name = entry->d_name;
		if (name != "." && name != "..")
			names.push_back(name);
	}
	const int listing_error = errno;
	closedir(stream);
	if (listing_error != 0)
		walk.fail(path, error_of(listing_error));
	for (const auto &name : names) {
		if (walk.should_stop())
			return;
		remove_entry(walk, folder, name, path / name);
	}
}

#endif

} // namespace

folder_removal remove_folder_tree(const std::filesystem::path &folder, const std::function<bool()> &stop)
{
	folder_removal result;
	removal_walk walk(stop, result);
	if (walk.should_stop())
		return result;
#ifdef _WIN32
	const DWORD attributes = GetFileAttributesW(folder.c_str());
	if (attributes == INVALID_FILE_ATTRIBUTES) {
		if (!gone(GetLastError()))
			walk.fail(folder, last_error());
		return result;
	}
	remove_entry(walk, folder, attributes);
#else
	const auto parent = folder.parent_path();
	const int parent_folder = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (parent_folder < 0) {
		if (errno != ENOENT)
			walk.fail(folder, error_of(errno));
		return result;
	}
	remove_entry(walk, parent_folder, folder.filename().string(), folder);
	close(parent_folder);
#endif
	return result;
}

} // namespace vexra::platform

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

// The reparse point's tag, or 0 when it cannot be read.
DWORD reparse_tag(const std::filesystem::path &path)
{
	WIN32_FIND_DATAW found;
	HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
	if (search == INVALID_HANDLE_VALUE)
		return 0;
	FindClose(search);
	return found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? found.dwReserved0 : 0;
}

// A folder where a volume is mounted (a mounted folder): a reparse point of the junctions' tag that the mount
// manager knows as a volume's mount point. Removing it would unmount the user's volume there, so it stays, as
// a mount point does on Linux. A junction or a link is removed as itself (one to a drive's root may be taken
// for a mounted folder and stay as well, which is as safe).
bool volume_mounted_at(const std::filesystem::path &folder)
{
	if (reparse_tag(folder) != IO_REPARSE_TAG_MOUNT_POINT)
		return false;
	std::wstring mount_point = std::filesystem::path(folder).make_preferred().wstring();
	if (mount_point.empty() || mount_point.back() != L'\\')
		mount_point += L'\\';
	wchar_t volume[MAX_PATH]; // "\\?\Volume{GUID}\"
	return GetVolumeNameForVolumeMountPointW(mount_point.c_str(), volume, MAX_PATH) != 0;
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
	if (folder && attributes & FILE_ATTRIBUTE_REPARSE_POINT && volume_mounted_at(path)) {
		walk.fail(path, std::error_code(ERROR_BUSY, std::system_category()));
		return;
	}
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

// Which mount a folder belongs to: its file system's device and, where the kernel tells it (Linux 5.8 and
// later), the mount itself, since a bind mount of a folder of the same file system has the same device.
struct mount_identity {
	dev_t device = 0;
	uint64_t mount = 0;
	bool mount_known = false;

	bool same_as(const mount_identity &other) const
	{
		return device == other.device && (!mount_known || !other.mount_known || mount == other.mount);
	}
};

bool identify_mount(int folder, mount_identity &identity)
{
	struct stat status {};
	if (fstat(folder, &status) != 0)
		return false;
	identity.device = status.st_dev;
#ifdef STATX_MNT_ID
	struct statx extended {};
	if (statx(folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) == 0 && extended.stx_mask & STATX_MNT_ID) {
		identity.mount = extended.stx_mnt_id;
		identity.mount_known = true;
	}
#endif
	return true;
}

// Everything below is reached through descriptors of the folders already opened without following links:
// a folder replaced by a link on the way is not entered but removed as the link it has become. A folder
// of another mount (a file system or a bind mount inside the tree) is neither entered nor removed, as
// `rm --one-file-system` leaves it: what is mounted there is not the tree's. It is named with the reason
// the system gives for removing a mount point.
void empty_folder(removal_walk &walk, int folder, const std::filesystem::path &path, const mount_identity &tree);

void remove_entry(removal_walk &walk, int parent, const std::string &name, const std::filesystem::path &path,
		  const mount_identity &tree)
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
			mount_identity identity;
			const bool known = identify_mount(child, identity);
			if (!known || !identity.same_as(tree)) {
				const int error = known ? EBUSY : errno;
				close(child);
				walk.fail(path, error_of(error));
				return;
			}
			const size_t before = walk.failures();
			empty_folder(walk, child, path, tree);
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

void empty_folder(removal_walk &walk, int folder, const std::filesystem::path &path, const mount_identity &tree)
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
		remove_entry(walk, folder, name, path / name, tree);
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
	// The tree is the mount of the folder's parent: a folder that is a mount point itself stays too.
	mount_identity tree;
	if (identify_mount(parent_folder, tree))
		remove_entry(walk, parent_folder, folder.filename().string(), folder, tree);
	else
		walk.fail(folder, error_of(errno));
	close(parent_folder);
#endif
	return result;
}

} // namespace vexra::platform

#pragma once

// A folder whose entries cannot be removed and which cannot be moved itself: immutable (which binds root
// too) or, for another user, without write permission. Taken back when it goes, wherever the folder is then.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vexra::test {

class locked_folder {
public:
	explicit locked_folder(const std::filesystem::path &folder)
		: fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
	{
		works = set(true);
	}
	~locked_folder()
	{
		release();
		if (fd >= 0)
			close(fd);
	}
	locked_folder(const locked_folder &) = delete;
	locked_folder &operator=(const locked_folder &) = delete;
	bool made() const { return works; }
	void release()
	{
		if (works)
			set(false);
		works = false;
	}

private:
	bool set(bool on)
	{
		if (fd < 0)
			return false;
		if (geteuid() != 0)
			return fchmod(fd, on ? 0555 : 0755) == 0;
		int flags = 0;
		if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
			return false;
		flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
		return ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	}

	int fd;
	bool works = false;
};

} // namespace vexra::test

#pragma once

// A small, full-able disk for one folder: a tmpfs mounted over it for the life of the object. Only inside
// the private mount namespace the tests run in (scripts/lib/with-test-ca.sh makes it and bind-mounts the
// test CA bundle there), so nothing outside the test ever sees the mount.
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace vexra::test {

class small_disk {
public:
	// `more`: further tmpfs options, such as "nr_inodes=N" for a disk with room for N files and folders.
	small_disk(const std::filesystem::path &folder, uint64_t bytes, const std::string &more = "") : where(folder)
	{
		if (!inside_test_namespace()) {
			why_not =
				"not inside the tests' private mount namespace (run through scripts/lib/with-test-ca.sh)";
			return;
		}
		if (geteuid() != 0) {
			why_not = "mounting needs root";
			return;
		}
		std::filesystem::create_directories(where);
		const std::string options =
			"size=" + std::to_string(bytes) + ",mode=0700" + (more.empty() ? "" : "," + more);
		if (mount("vexra-test", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) != 0)
			why_not = std::string("mount failed: ") + std::strerror(errno);
		else
			is_mounted = true;
	}
	~small_disk()
	{
		if (is_mounted)
			umount2(where.c_str(), MNT_DETACH);
	}
	small_disk(const small_disk &) = delete;
	small_disk &operator=(const small_disk &) = delete;

	bool mounted() const { return is_mounted; }
	const std::string &reason() const { return why_not; }
	// A mount goes along when a folder above it is renamed.
	void moved_to(const std::filesystem::path &folder) { where = folder; }

	// The CA bundle bind-mounted by with-test-ca.sh marks the namespace.
	static bool inside_test_namespace()
	{
		std::ifstream mounts("/proc/self/mountinfo");
		std::string line;
		while (std::getline(mounts, line))
			if (line.find(" /etc/ssl/certs/ca-certificates.crt ") != std::string::npos)
				return true;
		return false;
	}

private:
	std::filesystem::path where;
	bool is_mounted = false;
	std::string why_not;
};

} // namespace vexra::test

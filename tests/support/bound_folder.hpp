#pragma once

// A folder or a file shown at a second place for the life of the object: a bind mount, only inside the tests'
// private mount namespace (see small_disk), so nothing outside the test ever sees it. The second place keeps
// the device of the first: only the mount tells them apart.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "support/small_disk.hpp"

namespace vexra::test {

class bound_folder {
public:
	bound_folder(const std::filesystem::path &source, const std::filesystem::path &place) : where(place)
	{
		if (!small_disk::inside_test_namespace()) {
			why_not =
				"not inside the tests' private mount namespace (run through scripts/lib/with-test-ca.sh)";
			return;
		}
		if (geteuid() != 0) {
			why_not = "mounting needs root";
			return;
		}
		// A mount needs something of the same kind at its place.
		if (std::filesystem::is_directory(source)) {
			std::filesystem::create_directories(where);
		} else {
			std::filesystem::create_directories(where.parent_path());
			std::ofstream(where, std::ios::app).close();
		}
		if (mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0)
			why_not = std::string("mount failed: ") + std::strerror(errno);
		else
			is_mounted = true;
	}
	~bound_folder()
	{
		if (is_mounted)
			umount2(where.c_str(), MNT_DETACH);
	}
	bound_folder(const bound_folder &) = delete;
	bound_folder &operator=(const bound_folder &) = delete;

	bool mounted() const { return is_mounted; }
	const std::string &reason() const { return why_not; }
	// A mount goes along when a folder above it is renamed.
	void moved_to(const std::filesystem::path &place) { where = place; }

private:
	std::filesystem::path where;
	bool is_mounted = false;
	std::string why_not;
};

} // namespace vexra::test

#pragma once

// A small, full-able disk for one folder: a tmpfs mounted over it for the life of the object (a test_mount,
// seen only inside the tests' private mount namespace).
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/test_mount.hpp"

namespace vexra::test {

class small_disk : public test_mount {
public:
	// `more`: further tmpfs options, such as "nr_inodes=N" for a disk with room for N files and folders.
	small_disk(const std::filesystem::path &folder, uint64_t bytes, const std::string &more = "")
		: test_mount(folder)
	{
		if (!may_mount())
			return;
		std::filesystem::create_directories(folder);
		const std::string options =
			"size=" + std::to_string(bytes) + ",mode=0700" + (more.empty() ? "" : "," + more);
		mount_here("vexra-test", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str());
	}
};

} // namespace vexra::test

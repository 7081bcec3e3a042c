#pragma once

// A folder or a file shown at a second place for the life of the object: a bind mount (a test_mount, seen
// only inside the tests' private mount namespace). The second place keeps the device of the first: only the
// mount tells them apart.
#include <filesystem>
#include <fstream>

#include "support/test_mount.hpp"

namespace vexra::test {

class bound_folder : public test_mount {
public:
	bound_folder(const std::filesystem::path &source, const std::filesystem::path &place) : test_mount(place)
	{
		if (!may_mount())
			return;
		// A mount needs something of the same kind at its place.
		if (std::filesystem::is_directory(source)) {
			std::filesystem::create_directories(place);
		} else {
			std::filesystem::create_directories(place.parent_path());
			std::ofstream(place, std::ios::app).close();
		}
		mount_here(source.c_str(), nullptr, MS_BIND, nullptr);
	}
};

} // namespace vexra::test

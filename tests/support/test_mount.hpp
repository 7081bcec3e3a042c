#pragma once

// A mount for the life of the object, only inside the private mount namespace the tests run in
// (scripts/lib/with-test-ca.sh makes it and bind-mounts the test CA bundle there), so nothing outside the
// test ever sees it. The kinds of mount the tests use derive from it (small_disk, bound_folder).
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace vexra::test {

class test_mount {
public:
	~test_mount()
	{
		if (is_mounted)
			umount2(where.c_str(), MNT_DETACH);
	}
	test_mount(const test_mount &) = delete;
	test_mount &operator=(const test_mount &) = delete;

	bool mounted() const { return is_mounted; }
	const std::string &reason() const { return why_not; }
	// A mount goes along when a folder above it is renamed.
	void moved_to(const std::filesystem::path &place) { where = place; }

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

protected:
	explicit test_mount(const std::filesystem::path &place) : where(place) {}

	// Whether a mount may be made here; when not, reason() says why.
	bool may_mount()
	{
		if (!inside_test_namespace())
			why_not =
				"not inside the tests' private mount namespace (run through scripts/lib/with-test-ca.sh)";
		else if (geteuid() != 0)
			why_not = "mounting needs root";
		return why_not.empty();
	}
	// mount(2) at the place; a failure is the reason.
	void mount_here(const char *source, const char *type, unsigned long flags, const char *options)
	{
		if (mount(source, where.c_str(), type, flags, options) != 0)
			why_not = std::string("mount failed: ") + std::strerror(errno);
		else
			is_mounted = true;
	}

private:
	std::filesystem::path where;
	bool is_mounted = false;
	std::string why_not;
};

} // namespace vexra::test

#pragma once

#include <cstdlib>
#include <filesystem>

#include "service_double.hpp"

namespace vexra::test {

// The test certificates the tests' unprivileged user can read: tests/support/as-test-user.sh copies them
// for it and names the copy; run as oneself, the build's own.
inline std::filesystem::path user_certificates()
{
	const char *copy = std::getenv("VEXRA_TEST_CERT_DIR");
	return copy && *copy ? std::filesystem::path(copy) : test_certificate_directory();
}

// The service double with those certificates.
struct user_service_double : service_double {
	user_service_double() : service_double(user_certificates() / "server.pem", user_certificates() / "server.key")
	{
	}
};

} // namespace vexra::test

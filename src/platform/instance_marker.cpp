#include "instance_marker.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstddef>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace vexra::platform {

#ifdef _WIN32

void create_instance_markers() noexcept
{
	// The handles are left open on purpose: the names must live exactly as
	// long as the process does.
	CreateMutexA(nullptr, FALSE, "VEXRA for OBS Studio");
	CreateMutexA(nullptr, FALSE, "Global\\VEXRA for OBS Studio");
}

#else

namespace {

// A bound abstract socket holds its name until the process ends: a second
// bind fails with EADDRINUSE, much as a second CreateMutex reports
// ERROR_ALREADY_EXISTS. It is never listened on, so nobody can connect.
void bind_abstract_name(std::string_view name) noexcept
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	if (name.size() + 1 > sizeof(address.sun_path))
		return;
	// sun_path[0] stays zero: that selects the abstract namespace.
	std::memcpy(address.sun_path + 1, name.data(), name.size());
	const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

	const int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (socket_fd < 0)
		return;
	if (bind(socket_fd, reinterpret_cast<const sockaddr *>(&address), length) != 0)
		close(socket_fd);
	// On success the descriptor is kept open for the life of the process.
}

} // namespace

void create_instance_markers() noexcept
{
	bind_abstract_name("VEXRA for OBS Studio");
	bind_abstract_name("Global\\VEXRA for OBS Studio");
}

#endif

} // namespace vexra::platform

#include "platform/process_check.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>
#endif

namespace vexra::platform {

#ifdef _WIN32
bool process_may_be_running(long long pid)
{
	if (pid <= 0 || pid > static_cast<long long>(MAXDWORD))
		return true;
	HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
	if (!process)
		return GetLastError() != ERROR_INVALID_PARAMETER; // the id names no process
	DWORD code = 0;
	const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
	CloseHandle(process);
	return !ended;
}
#else
bool process_may_be_running(long long pid)
{
	if (pid <= 0 || pid > static_cast<long long>(std::numeric_limits<pid_t>::max()))
		return true;
	// Signal 0 only asks; EPERM means the process exists but belongs to someone else.
	return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}
#endif

} // namespace vexra::platform

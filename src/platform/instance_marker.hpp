#pragma once

namespace vexra::platform {

// Lets other programs tell, for as long as this process lives, that it has
// the plug-in loaded, by two names: "VEXRA for OBS Studio" and
// "Global\VEXRA for OBS Studio".
// Windows: two named mutexes. Linux: two abstract Unix socket addresses,
// listed in /proc/net/unix as "@VEXRA for OBS Studio" and
// "@Global\VEXRA for OBS Studio".
// Nothing is ever released; the names go away with the process. Failures
// are ignored.
void create_instance_markers() noexcept;

} // namespace vexra::platform

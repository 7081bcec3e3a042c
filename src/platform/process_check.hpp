#pragma once

namespace vexra::platform {

// Whether the process `pid` may still be running: false only when the system says no such process runs
// (it never existed, or it has ended). Any doubt (no permission to ask, an id that cannot be one) counts
// as running, so that what such a process owns is left alone.
bool process_may_be_running(long long pid);

} // namespace vexra::platform

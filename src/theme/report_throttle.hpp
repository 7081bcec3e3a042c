#pragma once

#include <chrono>
#include <optional>

namespace vexra::theme {

// Lets at most one progress report through per interval, so that a fast transfer does not flood the
// user-interface thread with signals it can only draw thirty times a second anyway.
class report_throttle {
public:
	using clock = std::chrono::steady_clock;

	explicit report_throttle(clock::duration interval = std::chrono::milliseconds(1000) / 30);

	// Whether a report may go now; a forced one (the first or last of a phase) always may.
	bool pass(bool force = false);

private:
	clock::duration interval;
	std::optional<clock::time_point> last;
};

} // namespace vexra::theme

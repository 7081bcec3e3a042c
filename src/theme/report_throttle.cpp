/*
 * Limits reports by the time since the last one passed.
 */
#include "theme/report_throttle.hpp"

namespace vexra::theme {

report_throttle::report_throttle(clock::duration interval_) : interval(interval_) {}

bool report_throttle::pass(bool force)
{
	const auto now = clock::now();
	if (!force && last && now - *last < interval)
		return false;
	// Forced passes restart the interval too; refused calls don't.
	last = now;
	return true;
}

} // namespace vexra::theme

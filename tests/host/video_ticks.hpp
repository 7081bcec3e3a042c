#pragma once

#include <atomic>

#include <obs.h>

namespace vexra::test {

class obs_host;

// libobs hands a video source its update only on a video tick, and whatever that update passes on to a
// child source arrives on a later tick. This counts ticks, so a test can wait until both have happened.
class video_ticks {
public:
	video_ticks();
	~video_ticks();
	video_ticks(const video_ticks &) = delete;
	video_ticks &operator=(const video_ticks &) = delete;

	long long count() const { return ticks.load(); }
	// Waits until the tick after `tick` has finished (two more ticks have begun).
	bool wait_past(obs_host &host, long long tick);

	// obs_source_update, then waits until the source has received the update (its "update" signal) and
	// any update it passed on to its children has been delivered too. False when that never happened.
	bool update(obs_host &host, obs_source_t *source, obs_data_t *settings);

private:
	static void tick(void *param, float seconds);
	std::atomic<long long> ticks{0};
};

} // namespace vexra::test

/*
 * Counts libobs's ticks and uses the count to tell when an update has reached a source and its
 * children. The update signal notes the current count, and the wait then pumps the host's events
 * until the count has moved on.
 */
#include "video_ticks.hpp"

#include "obs_host.hpp"

namespace vexra::test {
namespace {
struct update_seen {
	video_ticks *ticks;
	std::atomic<long long> at{-1};
};

void on_update(void *param, calldata_t *)
{
	auto *seen = static_cast<update_seen *>(param);
	long long expected = -1;
	// Only the first signal replaces the -1; later ones leave the noted tick alone.
	seen->at.compare_exchange_strong(expected, seen->ticks->count());
}
} // namespace

video_ticks::video_ticks()
{
	obs_add_tick_callback(tick, this);
}

video_ticks::~video_ticks()
{
	obs_remove_tick_callback(tick, this);
}

void video_ticks::tick(void *param, float)
{
	static_cast<video_ticks *>(param)->ticks++;
}

bool video_ticks::wait_past(obs_host &host, long long tick)
{
	// For an update seen at count 7, this waits for 9.
	return host.wait_for([&] { return count() >= tick + 2; });
}

bool video_ticks::update(obs_host &host, obs_source_t *source, obs_data_t *settings)
{
	update_seen seen{this};
	signal_handler_t *signals = obs_source_get_signal_handler(source);
	signal_handler_connect(signals, "update", on_update, &seen);
	obs_source_update(source, settings);
	bool delivered = host.wait_for([&] { return seen.at.load() >= 0; }) && wait_past(host, seen.at.load());
	// Disconnected on a timeout too, because `seen` lives on this stack frame.
	signal_handler_disconnect(signals, "update", on_update, &seen);
	return delivered;
}

} // namespace vexra::test

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexra::browser::engine {

// What the audio bridge makes of one block of samples a page hands over.
enum class audio_verdict { accepted, channels, rate, frames, length, flood };

// The checks every block from a page passes before OBS sees it: a page is outside input, so nothing but
// a bounded block of 32-bit float samples in a shape OBS can take gets through. Channels, rate and frames
// come as the page sent them (numbers of any value), the length is that of the samples in bytes. A page
// that sends faster than real time, beyond a short margin, has the rest dropped: nothing is queued.
// Times are the caller's, in nanoseconds, so the class needs no clock and no page to be tested.
class audio_blocks {
public:
	static constexpr int most_channels = 8;
	static constexpr int lowest_rate = 8000;
	static constexpr int highest_rate = 192000;
	static constexpr int most_frames = 16384;
	// The largest block in bytes; a longer text is refused before it is decoded.
	static constexpr size_t largest_block = size_t(most_channels) * most_frames * sizeof(float);
	// Sound may arrive this far ahead of real time (a page catching up after a stall), no further.
	static constexpr uint64_t margin_ns = 500'000'000;

	audio_verdict admit(double channels, double rate, double frames, size_t bytes, uint64_t now_ns);

	uint64_t accepted() const { return _accepted; }
	uint64_t refused() const { return _refused; }
	// A line for the log on the blocks refused since the last one, at most once a second; empty when there
	// is nothing to tell or the last line is less than a second old.
	std::string refusal_report(uint64_t now_ns);

	// Silence in place of what is not a number: one NaN would spoil OBS's whole mix.
	static void clean(float *samples, size_t count);
	static const char *describe(audio_verdict verdict);

private:
	audio_verdict shape(double channels, double rate, double frames, size_t bytes) const;
	bool within_real_time(double seconds, uint64_t now_ns);

	uint64_t _accepted = 0;
	uint64_t _refused = 0;
	uint64_t _unreported = 0;
	audio_verdict _last_refusal = audio_verdict::accepted;
	// The sound accepted so far runs until here (nanoseconds); 0 before the first block.
	uint64_t _sound_until = 0;
	uint64_t _reported_at = 0;
	bool _reported = false;
};

} // namespace vexra::browser::engine

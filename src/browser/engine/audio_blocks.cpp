#include "browser/engine/audio_blocks.hpp"

#include <algorithm>
#include <cmath>

namespace vexra::browser::engine {
namespace {
constexpr uint64_t second_ns = 1'000'000'000;

// A whole number in [low, high]; NaN, infinities and fractions are not.
bool whole_between(double value, int low, int high)
{
	return std::isfinite(value) && value >= low && value <= high && std::floor(value) == value;
}

// OBS's speaker layouts: mono, stereo, 2.1, 4.0, 4.1, 5.1 and 7.1; no layout has seven.
bool layout_exists(int channels)
{
	return channels >= 1 && channels <= audio_blocks::most_channels && channels != 7;
}
} // namespace

audio_verdict audio_blocks::admit(double channels, double rate, double frames, size_t bytes, uint64_t now_ns)
{
	audio_verdict verdict = shape(channels, rate, frames, bytes);
	if (verdict == audio_verdict::accepted && !within_real_time(frames / rate, now_ns))
		verdict = audio_verdict::flood;
	if (verdict == audio_verdict::accepted) {
		++_accepted;
		return verdict;
	}
	++_refused;
	++_unreported;
	_last_refusal = verdict;
	return verdict;
}

audio_verdict audio_blocks::shape(double channels, double rate, double frames, size_t bytes) const
{
	if (!whole_between(channels, 1, most_channels) || !layout_exists(static_cast<int>(channels)))
		return audio_verdict::channels;
	if (!whole_between(rate, lowest_rate, highest_rate))
		return audio_verdict::rate;
	if (!whole_between(frames, 1, most_frames))
		return audio_verdict::frames;
	const size_t expected = static_cast<size_t>(channels) * static_cast<size_t>(frames) * sizeof(float);
	if (bytes != expected)
		return audio_verdict::length;
	return audio_verdict::accepted;
}

// The sound accepted runs ahead of the clock by what came faster than real time; beyond the margin a
// block is a flood. A pause lets the clock catch up, and sound never counts as earlier than now.
bool audio_blocks::within_real_time(double seconds, uint64_t now_ns)
{
	const uint64_t start = std::max(_sound_until, now_ns);
	const uint64_t until = start + static_cast<uint64_t>(seconds * second_ns);
	if (until > now_ns + margin_ns)
		return false;
	_sound_until = until;
	return true;
}

std::string audio_blocks::refusal_report(uint64_t now_ns)
{
	if (_unreported == 0 || (_reported && now_ns - _reported_at < second_ns))
		return {};
	std::string line = "A page's audio was refused: " + std::to_string(_unreported) + " block" +
			   (_unreported == 1 ? "" : "s") +
			   " since the last report (the last: " + describe(_last_refusal) + "), " +
			   std::to_string(_refused) + " in all.";
	_unreported = 0;
	_reported = true;
	_reported_at = now_ns;
	return line;
}

void audio_blocks::clean(float *samples, size_t count)
{
	for (size_t i = 0; i < count; ++i)
		if (!std::isfinite(samples[i]))
			samples[i] = 0.0f;
}

const char *audio_blocks::describe(audio_verdict verdict)
{
	switch (verdict) {
	case audio_verdict::accepted:
		return "accepted";
	case audio_verdict::channels:
		return "a channel count OBS has no layout for";
	case audio_verdict::rate:
		return "a sample rate outside 8000 to 192000";
	case audio_verdict::frames:
		return "more than 16384 frames or none";
	case audio_verdict::length:
		return "samples that do not match the block's channels and frames";
	case audio_verdict::flood:
		return "sound faster than real time";
	}
	return "unknown";
}

} // namespace vexra::browser::engine

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "obs/source_instance.hpp"

namespace vexra::source {

// What the alert, chat and label sources have in common: a private obs-browser child that loads one of the
// service's overlay pages, sized from the user's "Size" text and drawn as the source's own picture.
// A derived type says only how its address is built (and, for labels, how its size text reads).
class browser_child_instance : public obs::source_instance {
public:
	~browser_child_instance() override;

	uint32_t get_width() override;
	uint32_t get_height() override;
	void video_tick(float seconds) override;
	void video_render(gs_effect_t *effect) override;
	void enum_active_sources(obs_source_enum_proc_t callback, void *param) override;
	// The child's own sound (a page that reroutes its audio) is the source's: libobs mixes the sound of
	// the sources in its scenes, and the child is in none.
	bool audio_render(uint64_t *ts_out, obs_source_audio_mix *audio_output, uint32_t mixers, size_t channels,
			  size_t sample_rate) override;
	void load(obs_data_t *settings) override;
	void update(obs_data_t *settings) override;

protected:
	browser_child_instance(obs_data_t *settings, obs_source_t *source, bool reroute_audio);

	// Gives the child its first size and address and creates it. Derived constructors call it last,
	// once their own parse_size and rebuild_url are in place.
	void start(obs_data_t *settings);

	// Reads a size text: one dimension or two joined by a lower-case "x", each in pixels or, with a "%",
	// in percent of the canvas. True when the size changed; a text that cannot be read changes nothing.
	virtual bool parse_size(const char *text);
	// Builds the page address from the settings; true when it differs from the one the child has.
	virtual bool rebuild_url(obs_data_t *settings) = 0;

	// True when either dimension differs from the current size, which then takes both.
	bool store_size(uint32_t new_width, uint32_t new_height);
	// True when `address` differs from the current address, which it then replaces.
	bool replace_url(std::string address);

	// A base-10 pixel count at the start of `text`. Negative counts and counts beyond 32 bits are
	// refused like unreadable text, so they never reach the child as absurd dimensions.
	static std::optional<uint32_t> read_pixels(const char *text);
	// The service's overlay page for this installation: "obs/browser-source/<machine token>" and `tail`.
	// The address is filled in before the domain is added, so nothing in the domain acts as a format.
	static std::string overlay_address(std::string_view tail);
	// Percent-encodes every byte outside the unreserved set (letters, digits, "-", ".", "_", "~").
	static std::string encode_component(std::string_view text);
	// The colour exactly as OBS's colour property stores it: eight upper-case hexadecimal digits.
	static std::string colour_text(uint32_t colour);

private:
	enum class axis { width, height };

	// True when the child must be given the settings again.
	bool apply_settings(obs_data_t *settings);
	void write_child_settings(obs_data_t *settings) const;
	static std::optional<uint32_t> read_dimension(const std::string &part, axis along);
	static std::optional<uint32_t> read_percent(const char *text, axis along);

	std::shared_ptr<obs_source_t> child;
	// Read by OBS's threads while an update writes them: each is read and written whole.
	std::atomic<uint32_t> width{128};
	std::atomic<uint32_t> height{128};
	std::string url;
	bool applied = false;
	const bool reroute_audio;
};

} // namespace vexra::source

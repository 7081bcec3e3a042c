/*
 * Runs a private browser source as the picture and sound of an overlay source. Settings flow one
 * way: apply_settings turns them into a size and an address, write_child_settings copies these
 * into the child's settings, and libobs hands them to the child, at creation in start or later in
 * update. Derived types take part through parse_size and rebuild_url, which report whether
 * anything changed, so that an unchanged page is not updated again.
 */
#include "browser_child_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <obs.hpp>

#include "browser/pages.hpp"
#include "build_settings.hpp"
#include "service/endpoints.hpp"
#include "service/machine_token.hpp"

namespace vexra::source {
namespace {
// The page is never laid out smaller than this, however small the source itself is.
constexpr uint32_t child_minimum = 16;
// Page addresses are kept to this many characters.
constexpr size_t address_limit = 2047;
constexpr double largest_dimension = std::numeric_limits<uint32_t>::max();

std::string production_root()
{
	return std::string("https://www.") + build::production_domain + "/";
}
} // namespace

browser_child_instance::browser_child_instance(obs_data_t *settings, obs_source_t *source, bool reroutes)
	: obs::source_instance(settings, source),
	  url(production_root()),
	  reroute_audio(reroutes)
{
}

browser_child_instance::~browser_child_instance() = default;

// The result of apply_settings is not needed, since the child is created from the full state just
// below. With null settings it starts at 128x128 on the production root. `applied` stays false, so
// the first update reaches the child even if nothing changed.
void browser_child_instance::start(obs_data_t *settings)
{
	if (settings)
		apply_settings(settings);

	OBSDataAutoRelease child_settings = obs_data_create();
	write_child_settings(child_settings);
	// libobs stands in a placeholder for a type nobody registered; that would show nothing, ever.
	const char *child_type = browser::child_source_type();
	if (!child_type)
		throw std::runtime_error("Failed to create browser source: " + browser::missing_sources_reason() + ".");
	obs_source_t *created = obs_source_create_private(child_type, obs_source_get_name(self), child_settings);
	if (!created)
		throw std::runtime_error("Failed to create browser source.");
	// The pointer takes over the reference from the creation call and gives it back through
	// obs_source_release.
	child.reset(created, obs_source_release);
	obs_source_load(created);
}

// A size of 0 can be stored (from "0" or "0%") but is reported as 1.
uint32_t browser_child_instance::get_width()
{
	return std::max<uint32_t>(width.load(), 1);
}

uint32_t browser_child_instance::get_height()
{
	return std::max<uint32_t>(height.load(), 1);
}

void browser_child_instance::video_tick(float) {}

void browser_child_instance::video_render(gs_effect_t *)
{
	obs_source_video_render(child.get());
}

void browser_child_instance::enum_active_sources(obs_source_enum_proc_t callback, void *param)
{
	if (child)
		callback(self, child.get(), param);
}

bool browser_child_instance::audio_render(uint64_t *ts_out, obs_source_audio_mix *audio_output, uint32_t mixers,
					  size_t channels, size_t)
{
	obs_source_t *page = child.get();
	if (!page || obs_source_audio_pending(page))
		return false;
	const uint64_t timestamp = obs_source_get_audio_timestamp(page);
	if (timestamp == 0)
		return false;
	obs_source_audio_mix sound = {};
	obs_source_get_audio_mix(page, &sound);
	for (size_t mix = 0; mix < MAX_AUDIO_MIXES; ++mix) {
		// One bit per mix: a `mixers` of 5 (binary 101) copies mixes 0 and 2 and leaves the others
		// untouched.
		if ((mixers & (1u << mix)) == 0)
			continue;
		for (size_t channel = 0; channel < channels; ++channel)
			std::copy_n(sound.output[mix].data[channel], AUDIO_OUTPUT_FRAMES,
				    audio_output->output[mix].data[channel]);
	}
	*ts_out = timestamp;
	return true;
}

void browser_child_instance::load(obs_data_t *settings)
{
	update(settings);
}

void browser_child_instance::update(obs_data_t *settings)
{
	if (!apply_settings(settings))
		return;
	OBSDataAutoRelease current = obs_source_get_settings(child.get());
	write_child_settings(current);
	obs_source_update(child.get(), current);
	applied = true;
}

bool browser_child_instance::apply_settings(obs_data_t *settings)
{
	bool push = !applied;
	if (parse_size(obs_data_get_string(settings, "Size")))
		push = true;
	// Called in a statement of its own: inside `push || ...` it would be skipped after a size
	// change and the old address kept.
	bool moved = rebuild_url(settings);
	return moved || push;
}

void browser_child_instance::write_child_settings(obs_data_t *settings) const
{
	obs_data_set_int(settings, "width", std::max(width.load(), child_minimum));
	obs_data_set_int(settings, "height", std::max(height.load(), child_minimum));
	obs_data_set_bool(settings, "fps_custom", false);
	obs_data_set_bool(settings, "reroute_audio", reroute_audio);
	obs_data_set_bool(settings, "restart_when_active", false);
	obs_data_set_bool(settings, "shutdown", true);
	obs_data_set_string(settings, "url", url.c_str());
}

// Without an "x" both parts are the whole text, so "50%" on a 1920x1080 canvas gives 960x540.
// Units can differ, as in "50%x200". "1280x" leaves the height part empty, which is unreadable,
// and the old size stays.
bool browser_child_instance::parse_size(const char *text)
{
	std::string_view whole(text ? text : "");
	size_t separator = whole.find('x');
	std::string width_part(whole.substr(0, separator));
	std::string height_part(separator == whole.npos ? whole : whole.substr(separator + 1));

	auto new_width = read_dimension(width_part, axis::width);
	auto new_height = read_dimension(height_part, axis::height);
	if (!new_width || !new_height)
		return false;
	return store_size(*new_width, *new_height);
}

bool browser_child_instance::store_size(uint32_t new_width, uint32_t new_height)
{
	if (new_width == width.load() && new_height == height.load())
		return false;
	width.store(new_width);
	height.store(new_height);
	return true;
}

bool browser_child_instance::replace_url(std::string address)
{
	// Cut before comparing: a longer address would otherwise differ from the kept one each time
	// and update the page for nothing.
	if (address.size() > address_limit)
		address.resize(address_limit);
	if (address == url)
		return false;
	url = std::move(address);
	return true;
}

std::optional<uint32_t> browser_child_instance::read_dimension(const std::string &part, axis along)
{
	if (part.find('%') != part.npos)
		return read_percent(part.c_str(), along);
	return read_pixels(part.c_str());
}

// strtol stops at the first character that is no digit, so "300px" reads as 300; label_instance
// relies on this to read the width out of "256x64".
std::optional<uint32_t> browser_child_instance::read_pixels(const char *text)
{
	char *end = nullptr;
	errno = 0;
	long value = std::strtol(text, &end, 10);
	// errno was cleared above because strtol leaves it alone on success. Where long has 32 bits,
	// ERANGE already refuses anything above 2147483647; where it has 64, the next test sets the
	// limit at 4294967295.
	if (end == text || errno == ERANGE)
		return std::nullopt;
	if (value < 0 || static_cast<unsigned long long>(value) > std::numeric_limits<uint32_t>::max())
		return std::nullopt;
	return static_cast<uint32_t>(value);
}

std::optional<uint32_t> browser_child_instance::read_percent(const char *text, axis along)
{
	char *end = nullptr;
	errno = 0;
	double number = std::strtod(text, &end);
	if (end == text || errno == ERANGE)
		return std::nullopt;

	obs_video_info video = {};
	if (!obs_get_video_info(&video))
		return std::nullopt;
	double base = along == axis::width ? video.base_width : video.base_height;
	// Rounds down: 33% of 1920 is 633.6 and gives 633. The range test has to precede the cast,
	// which is undefined for a double that uint32_t cannot hold.
	double value = std::trunc(number / 100.0 * base);
	// Also refuses "nan%" and "inf%", which strtod reads without complaint.
	if (!(value >= 0.0 && value <= largest_dimension))
		return std::nullopt;
	return static_cast<uint32_t>(value);
}

std::string browser_child_instance::overlay_address(std::string_view tail)
{
	// Never a request for a token here, on whatever thread OBS updates the source: the plug-in loads only
	// with a token, and keeps the one it has until a new one replaces it. Without one, a blank page.
	const std::string token = service::stored_machine_token();
	if (token.empty())
		return "about:blank";
	std::string path = "obs/browser-source/";
	path += token;
	path += tail;
	return service::web_url(path);
}

std::string browser_child_instance::encode_component(std::string_view text)
{
	static constexpr char digits[] = "0123456789ABCDEF";
	std::string encoded;
	for (char c : text) {
		// char may be signed; a byte from 0x80 up would then give a negative index into `digits`.
		auto byte = static_cast<unsigned char>(c);
		bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
				  (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
				  byte == '~';
		if (unreserved) {
			encoded += c;
		} else {
			encoded += '%';
			// A space, 0x20, has the halves 2 and 0, so "Open Sans" becomes "Open%20Sans".
			encoded += digits[byte >> 4];
			encoded += digits[byte & 0x0F];
		}
	}
	return encoded;
}

std::string browser_child_instance::colour_text(uint32_t colour)
{
	// Eight digits and the terminating zero; 0xFF becomes "000000FF".
	char text[9];
	std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned int>(colour));
	return text;
}

} // namespace vexra::source

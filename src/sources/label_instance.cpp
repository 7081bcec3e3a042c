/*
 * Adapts the shared browser child to labels: sizes are read as pixels only, and type, font and
 * colour go into the page's address.
 */
#include "label_instance.hpp"

#include <cstring>
#include <string>

namespace vexra::source {

label_instance::label_instance(obs_data_t *settings, obs_source_t *source)
	: browser_child_instance(settings, source, true)
{
	start(settings);
}

bool label_instance::parse_size(const char *text)
{
	const char *start = text ? text : "";
	const char *separator = std::strchr(start, 'x');
	// Reading stops at the "x", so "256x64" gives 256 here, and "50%" would be 50 pixels, not half
	// the canvas.
	auto new_width = read_pixels(start);
	auto new_height = separator ? read_pixels(separator + 1) : new_width;
	if (!new_width || !new_height)
		return false;
	return store_size(*new_width, *new_height);
}

// The label type is a path segment of the page; font and colour are query items.
bool label_instance::rebuild_url(obs_data_t *settings)
{
	std::string type = obs_data_get_string(settings, "Type");
	auto colour = static_cast<uint32_t>(obs_data_get_int(settings, "Color"));
	std::string font = obs_data_get_string(settings, "Font");
	// Encoding keeps a "/" in the type from adding a segment and a "&" in the font from starting
	// another query item.
	return replace_url(overlay_address("/" + encode_component(type) + "/?font-family=" + encode_component(font) +
					   "&color=" + colour_text(colour)));
}

} // namespace vexra::source

#include "chat_instance.hpp"

#include <string>

namespace vexra::source {

chat_instance::chat_instance(obs_data_t *settings, obs_source_t *source)
	: browser_child_instance(settings, source, true)
{
	start(settings);
}

bool chat_instance::rebuild_url(obs_data_t *settings)
{
	// Only the low 32 bits of the stored integer are a colour.
	auto colour = static_cast<uint32_t>(obs_data_get_int(settings, "Color"));
	std::string font = obs_data_get_string(settings, "Font");
	return replace_url(
		overlay_address("/chat/?font-family=" + encode_component(font) + "&color=" + colour_text(colour)));
}

} // namespace vexra::source

#include "chat_factory.hpp"

namespace vexra::source {

chat_factory::chat_factory()
{
	register_type("vexra-chat", "vexra_chat");
}

const char *chat_factory::get_name()
{
	return obs_module_text("Source.Chat");
}

// A column a fifth of the canvas wide and the full canvas high, white text.
void chat_factory::get_defaults2(obs_data_t *settings)
{
	obs_data_set_default_string(settings, "Size", "20%x100%");
	obs_data_set_default_int(settings, "Color", 0xFFFFFFFF);
	obs_data_set_default_string(settings, "Font", font_families[0]);
}

obs_properties_t *chat_factory::get_properties2(chat_instance *)
{
	obs_properties_t *properties = obs_properties_create();
	obs_properties_add_text(properties, "Size", obs_module_text("Source.Chat.Size"), OBS_TEXT_DEFAULT);
	obs_properties_add_color(properties, "Color", obs_module_text("Source.Chat.Color"));
	add_font_list(properties, "Source.Chat.Font");
	return properties;
}

} // namespace vexra::source

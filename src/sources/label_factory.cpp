/*
 * Registers the label source type and supplies its defaults and property sheet. The keys "Size",
 * "Type", "Color" and "Font" written here are the ones the instance reads back, and the values in
 * the type table end up as a segment of the page's address, so a change to either has to be made
 * on both sides.
 */
#include "label_factory.hpp"

namespace vexra::source {
namespace {
// The key is looked up in the locale for display; the value is what the settings store, so a saved
// choice does not depend on the user's language.
struct label_type {
	const char *text_key;
	const char *value;
};

// In the order the list shows them; the value is what the page's address carries.
constexpr label_type label_types[] = {
	{"Source.Labels.Type.Follower", "latest-follow"},   {"Source.Labels.Type.Subscriber", "latest-subscribe"},
	{"Source.Labels.Type.Cheer", "latest-cheer"},       {"Source.Labels.Type.CheerTop", "top-cheer"},
	{"Source.Labels.Type.Donation", "latest-donation"}, {"Source.Labels.Type.DonationTop", "top-donation"},
	{"Source.Labels.Type.Countdown", "countdown"},
};
} // namespace

label_factory::label_factory()
{
	register_type("vexra-label", "vexra_label");
}

const char *label_factory::get_name()
{
	return obs_module_text("Source.Labels");
}

void label_factory::get_defaults2(obs_data_t *settings)
{
	// In pixels, since a label does not read percentages.
	obs_data_set_default_string(settings, "Size", "256x64");
	obs_data_set_default_string(settings, "Type", label_types[0].value);
	obs_data_set_default_int(settings, "Color", 0xFFFFFFFF);
	obs_data_set_default_string(settings, "Font", font_families[0]);
}

obs_properties_t *label_factory::get_properties2(label_instance *)
{
	obs_properties_t *properties = obs_properties_create();
	obs_properties_add_text(properties, "Size", obs_module_text("Source.Labels.Size"), OBS_TEXT_DEFAULT);
	obs_property_t *types = obs_properties_add_list(properties, "Type", obs_module_text("Source.Labels.Type"),
							OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
	for (const auto &type : label_types)
		obs_property_list_add_string(types, obs_module_text(type.text_key), type.value);
	obs_properties_add_color(properties, "Color", obs_module_text("Source.Labels.Color"));
	add_font_list(properties, "Source.Labels.Font");
	return properties;
}

} // namespace vexra::source

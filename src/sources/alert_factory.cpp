/*
 * Registers the alert source type, with the size of its overlay as the only setting.
 */
#include "alert_factory.hpp"

namespace vexra::source {

alert_factory::alert_factory()
{
	register_type("vexra-alert", "vexra_alert");
}

const char *alert_factory::get_name()
{
	return obs_module_text("Source.Alerts");
}

void alert_factory::get_defaults2(obs_data_t *settings)
{
	// The single value serves both axes, each taken from its own side of the canvas.
	obs_data_set_default_string(settings, "Size", "50%");
}

obs_properties_t *alert_factory::get_properties2(alert_instance *)
{
	obs_properties_t *properties = obs_properties_create();
	obs_properties_add_text(properties, "Size", obs_module_text("Source.Alerts.Size"), OBS_TEXT_DEFAULT);
	return properties;
}

} // namespace vexra::source

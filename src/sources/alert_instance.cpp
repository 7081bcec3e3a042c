/*
 * Sets up the alert source, whose page address takes nothing from the settings and whose sound is
 * not rerouted.
 */
#include "alert_instance.hpp"

namespace vexra::source {

alert_instance::alert_instance(obs_data_t *settings, obs_source_t *source)
	: browser_child_instance(settings, source, false)
{
	start(settings);
}

bool alert_instance::rebuild_url(obs_data_t *)
{
	return replace_url(overlay_address("/alerts/"));
}

} // namespace vexra::source

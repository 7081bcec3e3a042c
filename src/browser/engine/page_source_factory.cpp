/*
 * Describes the page source type to OBS: the constructor fills in its id and abilities before
 * finish_setup, and get_defaults2 gives the values used for settings that were never set.
 */
#include "browser/engine/page_source_factory.hpp"

#include "browser/pages.hpp"

namespace vexra::browser::engine {

page_source_factory::page_source_factory()
{
	info.id = engine_source_type;
	info.type = OBS_SOURCE_TYPE_INPUT;
	// The custom-draw flag leaves effect and blending to video_render.
	info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_DO_NOT_DUPLICATE |
			    OBS_SOURCE_CAP_DISABLED;
	enable_visibility();
	finish_setup();
}

const char *page_source_factory::get_name()
{
	return "VEXRA Page";
}

void page_source_factory::get_defaults2(obs_data_t *settings)
{
	obs_data_set_default_string(settings, "url", "about:blank");
	obs_data_set_default_int(settings, "width", 800);
	obs_data_set_default_int(settings, "height", 600);
	// Takes effect only once fps_custom is true.
	obs_data_set_default_int(settings, "fps", 30);
	obs_data_set_default_bool(settings, "shutdown", true);
	obs_data_set_default_bool(settings, "reroute_audio", false);
}

} // namespace vexra::browser::engine

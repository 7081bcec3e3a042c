// A build of the stand-in obs-browser that publishes no embedded-browser factory,
// like an obs-browser built without its panel.
#include <obs-module.h>

OBS_DECLARE_MODULE()

MODULE_EXPORT const char *obs_module_name(void)
{
	return "obs-browser (test stand-in without panels)";
}

bool obs_module_load(void)
{
	return true;
}

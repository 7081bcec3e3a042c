// Stand-in for OBS Studio's obs-browser module, which is not packaged here.
#include <obs-module.h>

#include "browser_source.hpp"

OBS_DECLARE_MODULE()

MODULE_EXPORT const char *obs_module_name(void)
{
	return "obs-browser (test stand-in)";
}

bool obs_module_load(void)
{
	vexra::test::browser_source::register_type();
	return true;
}

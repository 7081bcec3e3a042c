// Gives the fuzz targets a module handle named "vexra": the configuration folder libobs names for a module
// follows its file name. It loads nothing.
#include <obs-module.h>

OBS_DECLARE_MODULE()

bool obs_module_load(void)
{
	return true;
}

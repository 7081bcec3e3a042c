// Loaded and closed by the platform test: asked to, it keeps itself loaded past its last dlclose.
#include "platform/loaded_library.hpp"

extern "C" __attribute__((visibility("default"))) bool vexra_keep_this_module_loaded()
{
	return vexra::platform::keep_this_library_loaded();
}

// The plug-in's place in the crashing stand-in for OBS (crashing_obs.cpp): a module named as the plug-in
// whose code crashes when called.
namespace {
int *volatile nowhere = nullptr;
}

extern "C" [[gnu::visibility("default")]] void vexra_test_crash()
{
	*nowhere = 1;
}

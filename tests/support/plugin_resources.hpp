#pragma once

#include <QtGlobal>

// Qt's resource macros name functions of the global namespace, so they are called from here.
inline void vexra_test_register_resources()
{
	Q_INIT_RESOURCE(vexra);
}

inline void vexra_test_unregister_resources()
{
	Q_CLEANUP_RESOURCE(vexra);
}

namespace vexra::test {

// The plug-in's compiled-in resources (the banner) registered for the life of this object, as the
// front-end controller has them: for tests that build a dialog without the controller.
class plugin_resources {
public:
	plugin_resources() { vexra_test_register_resources(); }
	~plugin_resources() { vexra_test_unregister_resources(); }
	plugin_resources(const plugin_resources &) = delete;
	plugin_resources &operator=(const plugin_resources &) = delete;
};

} // namespace vexra::test

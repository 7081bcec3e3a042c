// The compiled-in Qt resources (the banner), registered only when asked for. rcc's own C++ output would
// register them from a static initialiser, at library load: in a host that runs the other Qt major that
// is before the plug-in could decide to stay off.
#include <QResource>

namespace {
// rcc's binary form of resources/vexra.qrc.
alignas(8) const unsigned char resource_data[] = {
#include "vexra_resources.inc"
};
} // namespace

// Q_INIT_RESOURCE(vexra) and Q_CLEANUP_RESOURCE(vexra) call these, as they would call rcc's.
int qInitResources_vexra();
int qCleanupResources_vexra();

int qInitResources_vexra()
{
	return QResource::registerResource(resource_data) ? 1 : 0;
}

int qCleanupResources_vexra()
{
	return QResource::unregisterResource(resource_data) ? 1 : 0;
}

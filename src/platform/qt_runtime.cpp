#include "platform/qt_runtime.hpp"

#include <initializer_list>

#include "log.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vexra::platform {
namespace {
#ifdef _WIN32
bool core_loaded(int major) noexcept
{
	// Release and debug builds of Qt name their core library differently.
	const wchar_t *const qt5[] = {L"Qt5Core.dll", L"Qt5Cored.dll"};
	const wchar_t *const qt6[] = {L"Qt6Core.dll", L"Qt6Cored.dll"};
	for (const wchar_t *name : major == 5 ? qt5 : qt6) {
		if (GetModuleHandleW(name))
			return true;
	}
	return false;
}
#else
bool core_loaded(int major) noexcept
{
	// RTLD_NOLOAD finds a library by its soname only if the process has it already.
	void *library = dlopen(major == 5 ? "libQt5Core.so.5" : "libQt6Core.so.6", RTLD_LAZY | RTLD_NOLOAD);
	if (!library) {
		dlerror();
		return false;
	}
	dlclose(library);
	return true;
}
#endif
} // namespace

int foreign_qt_major(int own_major) noexcept
{
	for (int major : {5, 6}) {
		if (major != own_major && core_loaded(major))
			return major;
	}
	return 0;
}

bool qt_runtime_usable() noexcept
{
	const int foreign = foreign_qt_major(VEXRA_QT_MAJOR);
	if (foreign == 0)
		return true;
	VEXRA_LOG(LOG_ERROR,
		  "Not loaded: this build of the plug-in is made for Qt %d, but this OBS Studio runs Qt %d. "
		  "Install the plug-in's Qt %d build.",
		  VEXRA_QT_MAJOR, foreign, foreign);
	return false;
}

} // namespace vexra::platform

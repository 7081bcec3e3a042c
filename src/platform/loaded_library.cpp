#include "platform/loaded_library.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vexra::platform {

#ifdef _WIN32
void *find_function(const loaded_library &library, const char *name) noexcept
{
	HMODULE module = library.windows_name ? GetModuleHandleW(library.windows_name) : nullptr;
	if (!module)
		return nullptr;
	return reinterpret_cast<void *>(GetProcAddress(module, name));
}
#else
void *find_function(const loaded_library &library, const char *name) noexcept
{
	Dl_info owner{};
	if (!library.member || !dladdr(library.member, &owner) || !owner.dli_fbase)
		return nullptr;
	// A member of the program itself is not found by its path: the program's handle stands for it.
	void *handle = dlopen(owner.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
	if (!handle)
		handle = dlopen(nullptr, RTLD_LAZY);
	if (!handle)
		return nullptr;
	void *function = dlsym(handle, name);
	dlclose(handle);
	// dlsym also searches what the library itself loaded: only a definition in that library counts.
	Dl_info found{};
	if (!function || !dladdr(function, &found) || found.dli_fbase != owner.dli_fbase)
		function = nullptr;
	dlerror();
	return function;
}
#endif

} // namespace vexra::platform

#include "platform/loaded_library.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <filesystem>
#include <system_error>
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

#ifdef _WIN32
// Pinned: no FreeLibrary takes the module away before the process ends.
bool keep_this_library_loaded() noexcept
{
	HMODULE module = nullptr;
	return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
				  reinterpret_cast<LPCWSTR>(&keep_this_library_loaded), &module) != 0;
}
#else
// The library is already loaded: RTLD_NOLOAD finds it, and RTLD_NODELETE makes every later dlclose leave it
// where it is. The handle is never closed.
bool keep_this_library_loaded() noexcept
{
	Dl_info self{};
	if (!dladdr(reinterpret_cast<const void *>(&keep_this_library_loaded), &self) || !self.dli_fname)
		return false;
	if (dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
		return true;
	dlerror();
	// The program itself is not found by its path, and is never unloaded anyway.
	std::error_code unknown;
	return std::filesystem::equivalent(self.dli_fname, "/proc/self/exe", unknown);
}
#endif

} // namespace vexra::platform

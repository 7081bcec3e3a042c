#pragma once

namespace vexra::platform {

// A library the process has already loaded. Windows knows it by its file name, which is fixed there;
// elsewhere the file name differs between distributions, so it is found by the address of a function
// it is known to export.
struct loaded_library {
	const wchar_t *windows_name;
	const void *member;
};

// The address of the function `name` exported by that very library (not by another one loaded beside
// it), or null when the library or the function is not there. Nothing is loaded on the way.
void *find_function(const loaded_library &library, const char *name) noexcept;

// Keeps the library holding this code (the plug-in module, or the program it is linked into) loaded until
// the process ends, whoever lets go of it: a worker thread that has not stopped when the module is unloaded
// then goes on running code that is still there. False when the library cannot be held.
bool keep_this_library_loaded() noexcept;

} // namespace vexra::platform

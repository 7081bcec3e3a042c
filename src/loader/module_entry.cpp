// The module OBS loads where the plug-in has its page engine: the plug-in itself is a library beside it
// (vexra/vexra-core.so), loaded here once the process is ready for Qt WebEngine. WebEngine 6 makes an
// OpenGL context of Qt's in its load routine when the application already runs, and in Debian 13's OBS 30
// on X11 that aborts OBS: a module linked with it would take OBS down before any of its code ran. The
// engine draws in software and wants no OpenGL from Qt, so an empty context stands in for the one
// WebEngine would make, which it takes as already there.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <obs-module.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QThread>

#include "log.hpp"
#include "util/log_escape.hpp"
#include "version.hpp"

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// Exported by Qt Gui for Qt's own modules; no public header declares it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
#endif

namespace {
constexpr char core_file[] = "vexra/vexra-core.so";

struct core_exports {
	void (*set_pointer)(obs_module_t *) = nullptr;
	uint32_t (*ver)() = nullptr;
	const char *(*name)() = nullptr;
	const char *(*author)() = nullptr;
	const char *(*description)() = nullptr;
	void (*set_locale)(const char *) = nullptr;
	void (*free_locale)() = nullptr;
	bool (*get_string)(const char *, const char **) = nullptr;
	bool (*load)() = nullptr;
	void (*unload)() = nullptr;
};

void *core_handle = nullptr;
core_exports core;
std::string core_error;

// Only in this Qt's running application, on its thread: in an OBS of the other Qt major the plug-in
// refuses to load anyway.
void stand_in_for_the_share_context()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
	if (!application || application->thread() != QThread::currentThread() ||
	    QOpenGLContext::globalShareContext())
		return;
	// Never created: nothing of Qt's draws with it. It goes with the application.
	qt_gl_set_global_share_context(new QOpenGLContext(application));
#endif
}

// The library's path from this module's own, links followed: a test or a user's plug-in folder may hold
// a link to the module where it was built.
std::string core_path()
{
	Dl_info self{};
	if (!dladdr(reinterpret_cast<const void *>(&core_path), &self) || !self.dli_fname)
		return core_file;
	char *resolved = realpath(self.dli_fname, nullptr);
	std::string module = resolved ? resolved : self.dli_fname;
	free(resolved);
	const auto slash = module.rfind('/');
	return (slash == std::string::npos ? std::string() : module.substr(0, slash + 1)) + core_file;
}

template<typename Function> bool find(Function &function, const char *name)
{
	function = reinterpret_cast<Function>(dlsym(core_handle, name));
	return function != nullptr;
}

bool open_core()
{
	if (core_handle)
		return true;
	if (!core_error.empty())
		return false;
	stand_in_for_the_share_context();
	const std::string path = core_path();
	core_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!core_handle) {
		const char *error = dlerror();
		core_error = error ? error : path;
		return false;
	}
	if (find(core.set_pointer, "obs_module_set_pointer") && find(core.ver, "obs_module_ver") &&
	    find(core.name, "obs_module_name") && find(core.author, "obs_module_author") &&
	    find(core.description, "obs_module_description") && find(core.set_locale, "obs_module_set_locale") &&
	    find(core.free_locale, "obs_module_free_locale") && find(core.get_string, "obs_module_get_string") &&
	    find(core.load, "obs_module_load") && find(core.unload, "obs_module_unload"))
		return true;
	core_error = path + " lacks the module's functions";
	core = {};
	return false;
}

// When OBS unloads this module: the library pins itself while the engine runs, else it goes too.
struct core_closer {
	~core_closer()
	{
		if (core_handle)
			dlclose(core_handle);
	}
} closer;
} // namespace

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module)
{
	if (open_core())
		core.set_pointer(module);
}

MODULE_EXPORT uint32_t obs_module_ver(void)
{
	return open_core() ? core.ver() : LIBOBS_API_VER;
}

MODULE_EXPORT const char *obs_module_name(void)
{
	return open_core() ? core.name() : vexra::version::display_name;
}

MODULE_EXPORT const char *obs_module_author(void)
{
	return open_core() ? core.author() : "VEXRA Pro";
}

MODULE_EXPORT const char *obs_module_description(void)
{
	return open_core() ? core.description() : "";
}

MODULE_EXPORT void obs_module_set_locale(const char *locale)
{
	if (open_core())
		core.set_locale(locale);
}

MODULE_EXPORT void obs_module_free_locale(void)
{
	if (open_core())
		core.free_locale();
}

MODULE_EXPORT bool obs_module_get_string(const char *lookup_string, const char **translated_string)
{
	return open_core() && core.get_string(lookup_string, translated_string);
}

MODULE_EXPORT bool obs_module_load(void)
{
	if (open_core())
		return core.load();
	VEXRA_LOG(LOG_ERROR, "Failed to load plugin due to error: %s", vexra::util::escape_for_log(core_error).c_str());
	return false;
}

MODULE_EXPORT void obs_module_unload(void)
{
	if (open_core())
		core.unload();
}

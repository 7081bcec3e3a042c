// The surface OBS Studio sees: ten exports, brought up in a fixed order.
#include <exception>
#include <memory>

#include <obs-module.h>
#include <util/text-lookup.h>

#ifdef VEXRA_PAGE_ENGINE
#include "browser/engine/page_engine.hpp"
#include "browser/engine/page_source_factory.hpp"
#endif
#include "configuration.hpp"
#include "frontend/controller.hpp"
#include "log.hpp"
#include "platform/instance_marker.hpp"
#include "platform/qt_runtime.hpp"
#include "service/machine_token.hpp"
#include "sources/alert_factory.hpp"
#include "sources/chat_factory.hpp"
#include "sources/label_factory.hpp"
#include "util/log_escape.hpp"
#include "version.hpp"

namespace {
obs_module_t *module_pointer = nullptr;
lookup_t *locale_table = nullptr;

constexpr char module_author[] = "VEXRA Pro";
constexpr char default_locale[] = "en-US";

// Runs when the library is attached (on Windows inside DLL_PROCESS_ATTACH), before OBS calls any export:
// other programs can tell from then on that this process has the plug-in loaded.
const bool instance_markers_created = (vexra::platform::create_instance_markers(), true);

// The controller goes first (its slots use the configuration), and while Qt and the front-end still
// run: Qt objects released at library detach would outlive the application they belong to.
void release_everything() noexcept
{
	try {
		vexra::frontend::controller::finalize();
#ifdef VEXRA_PAGE_ENGINE
		vexra::browser::engine::page_engine::finalize();
#endif
		vexra::configuration::finalize();
	} catch (...) {
		VEXRA_LOG(LOG_ERROR, "Failed to unload plugin.");
	}
}
} // namespace

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module)
{
	module_pointer = module;
}

obs_module_t *obs_current_module(void)
{
	return module_pointer;
}

// The API this module was written for, whatever newer headers it is built against.
MODULE_EXPORT uint32_t obs_module_ver(void)
{
	return 0x1b000000;
}

MODULE_EXPORT const char *obs_module_name(void)
{
	return vexra::version::display_name;
}

MODULE_EXPORT const char *obs_module_author(void)
{
	return module_author;
}

// In the user's language: OBS asks once the module's locale is loaded. Without a table (or the text in
// it) there is no description rather than a bare key.
MODULE_EXPORT const char *obs_module_description(void)
{
	const char *text = "";
	text_lookup_getstr(locale_table, "Description", &text);
	return text;
}

MODULE_EXPORT void obs_module_set_locale(const char *locale)
{
	if (locale_table)
		text_lookup_destroy(locale_table);
	locale_table = obs_module_load_locale(module_pointer, default_locale, locale);
}

MODULE_EXPORT void obs_module_free_locale(void)
{
	text_lookup_destroy(locale_table);
	locale_table = nullptr;
}

MODULE_EXPORT bool obs_module_get_string(const char *lookup_string, const char **translated_string)
{
	return text_lookup_getstr(locale_table, lookup_string, translated_string);
}

const char *obs_module_text(const char *lookup_string)
{
	const char *text = lookup_string;
	text_lookup_getstr(locale_table, lookup_string, &text);
	return text;
}

MODULE_EXPORT bool obs_module_load(void)
{
	if (!vexra::platform::qt_runtime_usable())
		return false;
	try {
		vexra::configuration::initialize();
		vexra::service::get_machine_token();
#ifdef VEXRA_PAGE_ENGINE
		vexra::browser::engine::page_engine::initialize();
		static auto pages = std::make_shared<vexra::browser::engine::page_source_factory>();
#endif
		vexra::frontend::controller::initialize();
		// Constructing a factory registers its source type; a second load registers nothing again.
		static auto label = std::make_shared<vexra::source::label_factory>();
		static auto alert = std::make_shared<vexra::source::alert_factory>();
		static auto chat = std::make_shared<vexra::source::chat_factory>();
		VEXRA_LOG(LOG_INFO, "%s version %s loaded.", vexra::version::display_name, vexra::version::text);
		return true;
	} catch (const std::exception &error) {
		VEXRA_LOG(LOG_ERROR, "Failed to load plugin due to error: %s",
			  vexra::util::escape_for_log(error.what()).c_str());
	} catch (...) {
		VEXRA_LOG(LOG_ERROR, "Failed to load plugin.");
	}
	// libobs never unloads a module whose load failed: what the load created is released here, or the
	// settings object would outlive libobs itself and be written to disk only at library detach.
	release_everything();
	return false;
}

MODULE_EXPORT void obs_module_unload(void)
{
	release_everything();
}

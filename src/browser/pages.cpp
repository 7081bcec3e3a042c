/*
 * Chooses which browser supplies pages and, when none can, words the reason. Every call looks at
 * obs-browser and the engine afresh, so an answer can change between calls. Docks and sources are
 * judged differently: docks need obs-browser's factory function and a platform that shows its
 * pages, while sources need only its registered source type, so on Wayland the two can get
 * different suppliers. Each reason function repeats the tests of its chooser and must change along
 * with it.
 */
#include "browser/pages.hpp"

#include <stdexcept>

#include <QDesktopServices>
#include <QUrl>

#include <obs-module.h>
#include <util/platform.h>

#include "browser/cef_page.hpp"
#include "browser/obs_browser.hpp"
#include "log.hpp"
#include "util/log_escape.hpp"
#ifdef VEXRA_PAGE_ENGINE
#include "browser/engine/engine_view.hpp"
#include "browser/engine/page_engine.hpp"
#endif

namespace vexra::browser {

// The factory registers this same id, which is how OBS finds the type that child_source_type
// names.
const char engine_source_type[] = "vexra-page";

namespace {
constexpr char obs_browser_source[] = "browser_source";

enum class browser_state { shows_pages, wayland, absent, no_factory };

// Wayland is tested before the factory function, so it is the reported cause even where the
// function is exported.
browser_state obs_browser_state()
{
	obs_module_t *module = obs_get_module("obs-browser");
	if (!module)
		return browser_state::absent;
	if (!embedded_pages_available())
		return browser_state::wayland;
	void *library = obs_get_module_lib(module);
	if (!library || !os_dlsym(library, "obs_browser_create_qcef"))
		return browser_state::no_factory;
	return browser_state::shows_pages;
}

#ifdef VEXRA_PAGE_ENGINE
engine::page_engine *usable_engine()
{
	engine::page_engine *engine = engine::page_engine::instance();
	return engine && engine->usable() ? engine : nullptr;
}
#endif

std::string browser_part(browser_state state)
{
	switch (state) {
	case browser_state::shows_pages:
		return {};
	case browser_state::wayland:
		return "OBS Studio runs on Wayland, where obs-browser shows no embedded pages";
	case browser_state::absent:
		return "obs-browser is not loaded";
	case browser_state::no_factory:
		return "obs-browser offers no embedded pages";
	}
	return {};
}
} // namespace

page_maker widget_pages()
{
	if (obs_browser_state() == browser_state::shows_pages)
		return page_maker::obs_browser;
#ifdef VEXRA_PAGE_ENGINE
	if (usable_engine())
		return page_maker::own_engine;
#endif
	return page_maker::none;
}

const char *child_source_type()
{
	// libobs returns 0 for a type that is not registered, so any flag at all proves that the
	// source exists.
	if (obs_get_source_output_flags(obs_browser_source))
		return obs_browser_source;
#ifdef VEXRA_PAGE_ENGINE
	if (usable_engine())
		return engine_source_type;
#endif
	return nullptr;
}

page_view *create_page(QWidget *parent, const std::string &url)
{
	switch (widget_pages()) {
	case page_maker::obs_browser:
		return new cef_page(parent, url);
	case page_maker::own_engine:
#ifdef VEXRA_PAGE_ENGINE
		// The instance can be dereferenced because widget_pages answers own_engine only after
		// finding a usable one.
		return new engine::engine_view(*engine::page_engine::instance(), parent, url);
#else
		break;
#endif
	case page_maker::none:
		break;
	}
#ifdef VEXRA_PAGE_ENGINE
	throw std::runtime_error("VEXRA: No page can be shown: " + missing_pages_reason() + ".");
#else
	// Without an engine of its own, obs-browser's lookup says what is missing.
	return new cef_page(parent, url);
#endif
}

void open_requested_window(const QUrl &url)
{
	// Query, user name, password and fragment can carry secrets and stay out of the log. The cut
	// to 200 characters comes before escaping, so no escape sequence is split.
	const std::string shown = util::escape_for_log(
		url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).left(200).toStdString());
	// openUrl hands the address to the system, which may start another program for schemes such as
	// file or mailto; those stop here, as does an https address without a host.
	if (url.scheme().toLower() != "https" || url.host().isEmpty()) {
		VEXRA_LOG(LOG_INFO, "Ignoring a page's request for a new window at %s.", shown.c_str());
		return;
	}
	VEXRA_LOG(LOG_INFO, "A page asked for a new window: %s opens in the web browser.", shown.c_str());
	QDesktopServices::openUrl(url);
}

std::string missing_pages_reason()
{
	const browser_state browser = obs_browser_state();
	std::string reason = browser_part(browser);
	if (reason.empty())
		return reason;
#ifdef VEXRA_PAGE_ENGINE
	engine::page_engine *engine = engine::page_engine::instance();
	if (!engine)
		return reason + ", and the page engine is not running";
	const std::string engine_reason = engine->unavailable_reason();
	// One working supplier is enough, so a usable engine clears obs-browser's reason. Otherwise
	// both are joined: "obs-browser is not loaded, and " followed by the engine's own text.
	if (engine_reason.empty())
		return {};
	return reason + ", and " + engine_reason;
#else
	return reason;
#endif
}

std::string missing_sources_reason()
{
	if (obs_get_source_output_flags(obs_browser_source))
		return {};
	std::string reason = "obs-browser's browser source is not registered";
#ifdef VEXRA_PAGE_ENGINE
	engine::page_engine *engine = engine::page_engine::instance();
	if (!engine)
		return reason + ", and the page engine is not running";
	const std::string engine_reason = engine->unavailable_reason();
	return engine_reason.empty() ? std::string() : reason + ", and " + engine_reason;
#else
	return reason;
#endif
}

// The engine's state outranks obs-browser's: as root on Wayland the result is the Root key, not
// the plain NoPages one. A usable or closing engine falls through to the obs-browser test. Some
// key is returned even when pages are available, so callers must first find out that they are
// missing.
const char *missing_pages_text_key()
{
#ifdef VEXRA_PAGE_ENGINE
	if (engine::page_engine *engine = engine::page_engine::instance()) {
		switch (engine->state()) {
		case engine::page_engine::availability::as_root:
			return "ThemeBrowser.NoPages.Root";
		case engine::page_engine::availability::turned_off:
			return "ThemeBrowser.NoPages.EngineOff";
		default:
			break;
		}
	}
#endif
	if (obs_browser_state() == browser_state::wayland)
		return "ThemeBrowser.NoPages";
	return "ThemeBrowser.NoPages.Install";
}

} // namespace vexra::browser

// The module as OBS sees it: exports, locale lookup, load and unload.
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <dlfcn.h>

#include <QAction>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>

#include <gtest/gtest.h>
#include <obs-module.h>
#include <obs.hpp>
#include <util/text-lookup.h>
#include <util/bmem.h>
#include <util/platform.h>

#include "frontend.hpp"
#include "log_capture.hpp"
#include "obs_host.hpp"
#include "paths.hpp"
#include "platform/qt_runtime.hpp"
#include "version.hpp"

using namespace vexra::test;

namespace {
struct pipe_close {
	void operator()(FILE *pipe) const { pclose(pipe); }
};

std::set<std::string> defined_dynamic_functions(const std::string &library)
{
	std::set<std::string> names;
	std::unique_ptr<FILE, pipe_close> pipe(popen(("nm -D --defined-only " + library).c_str(), "r"));
	char line[1024];
	while (pipe && fgets(line, sizeof(line), pipe.get())) {
		char type = 0;
		char name[900] = {};
		if (sscanf(line, "%*s %c %899s", &type, name) == 2 && type == 'T')
			names.insert(name);
	}
	return names;
}

template<typename Function> Function resolve(void *library, const char *name)
{
	return reinterpret_cast<Function>(os_dlsym(library, name));
}
} // namespace

TEST(Module, ExportsExactlyTheTenEntryPoints)
{
	std::set<std::string> expected = {"obs_module_set_pointer", "obs_module_ver",         "obs_module_name",
					  "obs_module_author",      "obs_module_description", "obs_module_set_locale",
					  "obs_module_free_locale", "obs_module_get_string",  "obs_module_load",
					  "obs_module_unload"};
	EXPECT_EQ(defined_dynamic_functions(paths::plugin_module), expected);
	if (*paths::plugin_library)
		EXPECT_EQ(defined_dynamic_functions(paths::plugin_library), expected) << "the library the module brings in";
}

// A module whose library is missing (a plug-in folder copied in part) loads nothing, says what is
// missing, and leaves OBS running.
TEST(Module, WithoutItsLibraryLoadsNothingAndSaysWhatIsMissing)
{
	if (!*paths::plugin_library)
		GTEST_SKIP() << "this build's module is all of the plug-in";
	host_options options;
	options.load_plugin = false;
	obs_host host(options);
	temporary_root folder;
	std::filesystem::copy_file(paths::plugin_module, folder.path() / "vexra.so");
	obs_module_t *module = nullptr;
	ASSERT_EQ(obs_open_module(&module, (folder.path() / "vexra.so").c_str(), paths::plugin_data), MODULE_SUCCESS);
	EXPECT_FALSE(obs_init_module(module));
	auto failures = log_capture::instance().matching("[VEXRA Pro] Failed to load plugin due to error: ");
	ASSERT_EQ(failures.size(), 1u);
	EXPECT_EQ(failures[0].level, LOG_ERROR);
	EXPECT_NE(failures[0].text.find((folder.path() / "vexra" / "vexra-core.so").string()), std::string::npos)
		<< failures[0].text;
}

TEST(Module, ReportsItsNameVersionAndAuthor)
{
	void *library = os_dlopen(paths::plugin_module);
	ASSERT_NE(library, nullptr);
	EXPECT_EQ(resolve<uint32_t (*)()>(library, "obs_module_ver")(), 0x1b000000u);
	EXPECT_STREQ(resolve<const char *(*)()>(library, "obs_module_name")(), "VEXRA for OBS Studio");
	EXPECT_STREQ(resolve<const char *(*)()>(library, "obs_module_author")(), "VEXRA Pro");
	const char *description = resolve<const char *(*)()>(library, "obs_module_description")();
	ASSERT_NE(description, nullptr);
	EXPECT_STREQ(description, "") << "before any locale: no description rather than its key";
	os_dlclose(library);
}

// What OBS shows about the module, as libobs reads it from the loaded module: the description in OBS's
// language, and (OBS 32 and later) the id and version from the manifest in its data folder.
TEST(Module, TellsObsAboutItselfInTheUsersLanguage)
{
	using text_of = const char *(*)(obs_module_t *);
	const auto id_of = reinterpret_cast<text_of>(dlsym(RTLD_DEFAULT, "obs_get_module_id"));
	const auto version_of = reinterpret_cast<text_of>(dlsym(RTLD_DEFAULT, "obs_get_module_version"));
	const std::string version = std::to_string(vexra::version::major) + "." +
				    std::to_string(vexra::version::minor) + "." + std::to_string(vexra::version::patch);
	for (const char *locale : {"en-US", "de-DE", "zh-TW"}) {
		SCOPED_TRACE(locale);
		const std::string file = std::string(paths::plugin_data) + "/locale/" + locale + ".ini";
		lookup_t *texts = text_lookup_create(file.c_str());
		ASSERT_NE(texts, nullptr);
		const char *description = nullptr;
		ASSERT_TRUE(text_lookup_getstr(texts, "Description", &description));

		temporary_root root;
		obs_host::write_plugin_config(root, config_with_token());
		host_options options;
		options.root = root;
		options.locale = locale;
		obs_host host(options);
		ASSERT_TRUE(host.plugin_loaded());
		obs_module_t *module = host.plugin_module();
		EXPECT_STREQ(obs_get_module_name(module), "VEXRA for OBS Studio");
		EXPECT_STREQ(obs_get_module_author(module), "VEXRA Pro");
		EXPECT_STREQ(obs_get_module_description(module), description);
		if (id_of && version_of) {
			EXPECT_STREQ(id_of(module), "vexra");
			EXPECT_EQ(std::string(version_of(module) ? version_of(module) : "(none)"), version);
		}
		text_lookup_destroy(texts);
	}
	if (!id_of || !version_of) {
		// An older libobs reads no manifest; the one OBS 32 reads is checked as it would read it.
		OBSDataAutoRelease manifest =
			obs_data_create_from_json_file((std::string(paths::plugin_data) + "/manifest.json").c_str());
		ASSERT_NE(manifest.Get(), nullptr);
		EXPECT_STREQ(obs_data_get_string(manifest, "id"), "vexra");
		EXPECT_STREQ(obs_data_get_string(manifest, "display_name"), "VEXRA for OBS Studio");
		EXPECT_EQ(std::string(obs_data_get_string(manifest, "version")), version);
	}
}

// The module's own lookup, through the copy of its code linked into this test.
TEST(Locale, LookupFallsBackToTheKeyAndReplacesTablesWithoutLeaking)
{
	host_options options;
	options.load_plugin = false;
	obs_host host(options);
	obs_module_t *module = nullptr;
	ASSERT_EQ(obs_open_module(&module, paths::plugin_module, paths::plugin_data), MODULE_SUCCESS);
	obs_module_set_pointer(module);

	EXPECT_STREQ(obs_module_text("Menu"), "Menu") << "before any locale the key comes back";
	const char *untouched = "untouched";
	EXPECT_FALSE(obs_module_get_string("Menu", &untouched));

	long before = bnum_allocs();
	obs_module_set_locale("en-US");
	EXPECT_STREQ(obs_module_text("Dock.Chat"), "VEXRA Chat");
	EXPECT_STREQ(obs_module_text("No.Such.Key"), "No.Such.Key");
	obs_module_set_locale("xx-XX");
	EXPECT_STREQ(obs_module_text("Dock.Chat"), "VEXRA Chat") << "a language without a file reads en-US";
	obs_module_set_locale("de-DE");
	EXPECT_STREQ(obs_module_text("Dock.Chat"), "VEXRA-Chat");
	obs_module_free_locale();
	EXPECT_EQ(bnum_allocs(), before) << "the replaced table was leaked";
	EXPECT_STREQ(obs_module_text("Dock.Chat"), "Dock.Chat");
	obs_module_set_pointer(nullptr);
}

// OBS looks a text up in the user's language first, then in en-US: a translation that lacks a newer
// text shows it in English, never as its key.
TEST(Locale, ATextMissingInALanguageComesFromEnglish)
{
	host_options options;
	options.load_plugin = false;
	obs_host host(options);
	temporary_root data;
	std::filesystem::create_directories(data.path() / "locale");
	std::ofstream(data.path() / "locale" / "en-US.ini")
		<< "Menu=\"VEXRA\"\nDock.Chat=\"VEXRA Chat\"\nDescription=\"In English\"\n";
	std::ofstream(data.path() / "locale" / "de-DE.ini") << "Dock.Chat=\"VEXRA-Chat\"\n";
	obs_module_t *module = nullptr;
	ASSERT_EQ(obs_open_module(&module, paths::plugin_module, data.path().c_str()), MODULE_SUCCESS);
	obs_module_set_pointer(module);
	obs_module_set_locale("de-DE");
	const struct {
		const char *key, *text;
	} cases[] = {{"Dock.Chat", "VEXRA-Chat"}, {"Menu", "VEXRA"}, {"No.Such.Key", "No.Such.Key"}};
	for (const auto &c : cases)
		EXPECT_STREQ(obs_module_text(c.key), c.text) << c.key;
	EXPECT_STREQ(obs_module_description(), "In English");
	obs_module_free_locale();
	EXPECT_STREQ(obs_module_description(), "");
	obs_module_set_pointer(nullptr);
}

// Support reads the release from the log: one info line at load, none when the load failed.
TEST(Module, LoadLogsItsNameAndVersionOnce)
{
	temporary_root root;
	obs_host::write_plugin_config(root, config_with_token());
	host_options options;
	options.root = root;
	options.finish_loading = false;
	obs_host host(options);
	ASSERT_TRUE(host.plugin_loaded());
	auto lines = log_capture::instance().matching("[VEXRA Pro] VEXRA for OBS Studio version ");
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].level, LOG_INFO);
	EXPECT_EQ(lines[0].text, "[VEXRA Pro] VEXRA for OBS Studio version 1.6.0.0-gf581192b loaded.");
}

TEST(Module, LoadFailureIsLoggedWithTheErrorText)
{
	temporary_root root;
	// The plug-in's configuration folder is taken by a file.
	std::filesystem::create_directories(root.path() / "obs-studio" / "plugin_config");
	FILE *blocker = fopen((root.path() / "obs-studio" / "plugin_config" / "vexra").c_str(), "w");
	ASSERT_NE(blocker, nullptr);
	fclose(blocker);

	host_options options;
	options.root = root;
	obs_host host(options);
	EXPECT_FALSE(host.plugin_loaded());
	auto failures = log_capture::instance().matching("[VEXRA Pro] Failed to load plugin due to error: ");
	ASSERT_EQ(failures.size(), 1u);
	EXPECT_EQ(failures[0].level, LOG_ERROR);
	EXPECT_NE(failures[0].text.find("filesystem error"), std::string::npos) << failures[0].text;
	EXPECT_NE(failures[0].text.find("plugin_config/vexra"), std::string::npos) << failures[0].text;
	EXPECT_FALSE(log_capture::instance().contains("[VEXRA Pro] VEXRA for OBS Studio version "));
}

// Nothing of the plug-in touches Qt before OBS calls its load hook: its resources are registered by the
// front-end controller, not when the library is attached.
TEST(Module, RegistersItsResourcesOnlyWhenLoaded)
{
	ASSERT_FALSE(QFile::exists(":/banner")) << "this test's own copy of the plug-in's code registered them";
	void *library = os_dlopen(paths::plugin_module);
	ASSERT_NE(library, nullptr);
	EXPECT_FALSE(QFile::exists(":/banner")) << "attaching the library registered the resources";
	{
		temporary_root root;
		obs_host::write_plugin_config(root, config_with_token());
		host_options options;
		options.root = root;
		obs_host host(options);
		ASSERT_TRUE(host.plugin_loaded());
		EXPECT_TRUE(QFile::exists(":/banner"));
	}
	os_dlclose(library);
}

// A host that already runs the other Qt major (here the real library, loaded into this test): the plug-in
// stays off before it touches Qt, with one line naming the build that fits. Qt's libraries cannot be
// unloaded again, so this runs in a child process.
TEST(Module, StaysOffInAHostRunningTheOtherQt)
{
	const int other = VEXRA_QT_MAJOR == 6 ? 5 : 6;
	const std::string other_core = other == 5 ? "libQt5Core.so.5" : "libQt6Core.so.6";
	// Debian's newer releases, where OBS 30 and later run, no longer need Qt 5; the machine has both.
	if (!std::filesystem::exists(std::filesystem::path("/usr/lib/x86_64-linux-gnu") / other_core))
		GTEST_SKIP() << other_core << " is not installed here";
	EXPECT_EQ(run_isolated([&] {
			  EXPECT_EQ(vexra::platform::foreign_qt_major(VEXRA_QT_MAJOR), 0) << "only our own Qt so far";
			  void *foreign = dlopen(other_core.c_str(), RTLD_NOW | RTLD_LOCAL);
			  ASSERT_NE(foreign, nullptr) << dlerror();
			  EXPECT_EQ(vexra::platform::foreign_qt_major(VEXRA_QT_MAJOR), other);

			  temporary_root root;
			  host_options options;
			  options.root = root;
			  log_capture::instance().clear();
			  obs_host host(options);
			  EXPECT_FALSE(host.plugin_loaded());
			  auto lines = log_capture::instance().matching("[VEXRA Pro] ");
			  ASSERT_EQ(lines.size(), 1u);
			  EXPECT_EQ(lines[0].level, LOG_ERROR);
			  EXPECT_EQ(lines[0].text, "[VEXRA Pro] Not loaded: this build of the plug-in is made for Qt " +
							   std::to_string(VEXRA_QT_MAJOR) +
							   ", but this OBS Studio runs Qt " + std::to_string(other) +
							   ". Install the plug-in's Qt " + std::to_string(other) +
							   " build.");
			  EXPECT_FALSE(std::filesystem::exists(host.plugin_config_dir()))
				  << "the configuration store was opened";
			  EXPECT_EQ(obs_source_get_display_name("vexra-alert"), nullptr)
				  << "a source type was registered";
			  for (QAction *action : host.front().main_window()->menuBar()->actions())
				  EXPECT_NE(action->text(), "VEXRA") << "the menu was added";
			  host.shutdown();
		  }),
		  0);
}

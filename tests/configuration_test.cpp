// The configuration store: "config.json" in the module's configuration folder.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <obs-module.h>

#include "configuration.hpp"
#include "log_capture.hpp"
#include "obs_host.hpp"
#include "paths.hpp"
#include "support/small_disk.hpp"

using namespace vexra::test;

namespace {
std::string read_file(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

nlohmann::json read_json(const std::filesystem::path &path)
{
	return nlohmann::json::parse(read_file(path));
}

// The store's code, linked into this test, working on the plug-in's own configuration folder.
class ConfigurationStore : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_options options;
		options.root = root;
		options.load_plugin = false;
		host = std::make_unique<obs_host>(options);
		ASSERT_EQ(obs_open_module(&module, paths::plugin_module, paths::plugin_data), MODULE_SUCCESS);
		obs_module_set_pointer(module);
	}
	void TearDown() override
	{
		vexra::configuration::finalize();
		host.reset();
		obs_module_set_pointer(nullptr);
	}
	std::filesystem::path config_file() const { return host->plugin_config_dir() / "config.json"; }

	temporary_root root;
	std::unique_ptr<obs_host> host;
	obs_module_t *module = nullptr;
};
} // namespace

TEST_F(ConfigurationStore, FirstStartCreatesTheFolderAndWritesOnTheFirstSave)
{
	ASSERT_FALSE(std::filesystem::exists(host->plugin_config_dir()));
	vexra::configuration::initialize();
	EXPECT_TRUE(std::filesystem::is_directory(host->plugin_config_dir()));
	EXPECT_FALSE(std::filesystem::exists(config_file())) << "the constructor writes nothing";

	auto settings = vexra::configuration::instance()->get();
	obs_data_set_bool(settings.get(), "sandbox", true);
	vexra::configuration::instance()->save();
	EXPECT_EQ(read_json(config_file()), nlohmann::json({{"sandbox", true}}));
}

// What a crash or a damaged disk leaves in the folder, and what the next start makes of it. libobs saves by
// writing config.json.tmp, renaming config.json to config.json.bk, then config.json.tmp to config.json.
TEST_F(ConfigurationStore, EachStateOnDiskStartsWithTheBestSettingsLeft)
{
	const std::string unreadable = "{\"UniqueId\": \"half-writ";
	const struct {
		const char *name;
		const char *file, *backup, *temporary; // null: absent
		std::string expected;                  // the settings the store starts with
		const char *warning;                   // a line the store logs, or null for none
		const char *kept;                      // what config.json.unreadable holds, or null for no such file
	} cases[] = {
		// The temporary file is complete before the renames begin: it holds the change being saved.
		{"crash between the renames", nullptr, R"({"UniqueId":"old"})", R"({"UniqueId":"new"})",
		 R"({"UniqueId":"new"})", "config.json.tmp'.", nullptr},
		{"crash while the temporary file was written", nullptr, R"({"UniqueId":"old"})", R"({"UniqueId":"ne)",
		 R"({"UniqueId":"old"})", "config.json.bk'.", nullptr},
		{"crash before the first file was in place", nullptr, nullptr, R"({"UniqueId":"new"})",
		 R"({"UniqueId":"new"})", "config.json.tmp'.", nullptr},
		{"backup unreadable, temporary file whole", nullptr, "{", R"({"privacypolicy":true})",
		 R"({"privacypolicy":true})", "config.json.tmp'.", nullptr},
		{"damaged file with a backup", unreadable.c_str(), R"({"sandbox_url":"example.test"})", nullptr,
		 R"({"sandbox_url":"example.test"})", "could not be read; the settings were read from its backup",
		 unreadable.c_str()},
		{"damaged file without a backup", unreadable.c_str(), nullptr, R"({"UniqueId":"new"})", "{}",
		 "nor its backup could be read", unreadable.c_str()},
		{"damaged file and backup", "not json", "neither", nullptr, "{}", "nor its backup could be read",
		 "not json"},
		{"nothing at all", nullptr, nullptr, nullptr, "{}", nullptr, nullptr},
		{"nothing readable left by a crash", nullptr, "{", "", "{}",
		 "neither its backup nor its temporary file", nullptr},
	};
	const auto folder = host->plugin_config_dir();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::remove_all(folder);
		std::filesystem::create_directories(folder);
		const std::pair<const char *, const char *> files[] = {{"config.json", c.file},
								       {"config.json.bk", c.backup},
								       {"config.json.tmp", c.temporary}};
		for (const auto &[name, content] : files) {
			if (content)
				std::ofstream(folder / name, std::ios::binary) << content;
		}
		log_capture::instance().clear();

		vexra::configuration::initialize();
		auto settings = vexra::configuration::instance()->get();
		EXPECT_EQ(nlohmann::json::parse(obs_data_get_json(settings.get())), nlohmann::json::parse(c.expected));
		auto warnings = log_capture::instance().matching("[VEXRA Pro] ");
		if (c.warning) {
			ASSERT_EQ(warnings.size(), 1u);
			EXPECT_EQ(warnings[0].level, LOG_WARNING);
			EXPECT_NE(warnings[0].text.find(c.warning), std::string::npos) << warnings[0].text;
		} else {
			EXPECT_TRUE(warnings.empty()) << warnings.front().text;
		}
		if (c.kept)
			EXPECT_EQ(read_file(folder / "config.json.unreadable"), c.kept);
		else
			EXPECT_FALSE(std::filesystem::exists(folder / "config.json.unreadable"));

		// The next save keeps what was recovered.
		vexra::configuration::instance()->save();
		EXPECT_EQ(read_json(config_file()), nlohmann::json::parse(c.expected));
		settings.reset();
		vexra::configuration::finalize();
	}
}

// A save that fails (here the temporary file cannot be written: a folder is in its place, which stops
// root too) is logged with the file and the reason, and the next save writes everything.
TEST_F(ConfigurationStore, FailedSaveIsLoggedAndTheNextSaveWritesEverything)
{
	const auto folder = host->plugin_config_dir();
	std::filesystem::create_directories(folder / "config.json.tmp");
	std::ofstream(config_file()) << R"({"UniqueId":"abc"})";
	vexra::configuration::initialize();
	auto store = vexra::configuration::instance();
	obs_data_set_bool(store->get().get(), "privacypolicy", true);

	store->save();
	auto warnings = log_capture::instance().matching("Could not save the settings");
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_EQ(warnings[0].level, LOG_WARNING);
	EXPECT_EQ(warnings[0].text, "[VEXRA Pro] Could not save the settings to '" + config_file().string() +
					    "': Is a directory. They are kept and saved again at the next change.");
	EXPECT_EQ(read_json(config_file()), nlohmann::json({{"UniqueId", "abc"}})) << "the file on disk is untouched";

	std::filesystem::remove(folder / "config.json.tmp");
	store->save();
	EXPECT_EQ(read_json(config_file()), nlohmann::json({{"UniqueId", "abc"}, {"privacypolicy", true}}));
	EXPECT_EQ(log_capture::instance().count("Could not save the settings"), 1u);
}

// What is found at the temporary name is never written into: a file with loose permissions is replaced by
// one only the user can read, and a link leaves the file it points to as it was.
TEST_F(ConfigurationStore, SaveMakesItsTemporaryFileAnew)
{
	const auto folder = host->plugin_config_dir();
	const auto other = root.path() / "elsewhere.json";
	const struct {
		const char *name;
		bool link; // else a file readable by everyone
	} cases[] = {{"loose permissions", false}, {"link to another file", true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::remove_all(folder);
		std::filesystem::create_directories(folder);
		std::ofstream(other) << "someone else's";
		std::ofstream(config_file()) << R"({"UniqueId":"old"})";
		const auto temporary = folder / "config.json.tmp";
		if (c.link) {
			std::filesystem::create_symlink(other, temporary);
		} else {
			std::ofstream(temporary) << "{}";
			std::filesystem::permissions(temporary, std::filesystem::perms(0644));
		}
		vexra::configuration::initialize();
		auto store = vexra::configuration::instance();
		obs_data_set_string(store->get().get(), "UniqueId", "secret");
		store->save();

		EXPECT_EQ(read_json(config_file()), nlohmann::json({{"UniqueId", "secret"}}));
		EXPECT_EQ(std::filesystem::status(config_file()).permissions(), std::filesystem::perms(0600));
		EXPECT_FALSE(std::filesystem::is_symlink(config_file()));
		EXPECT_EQ(read_json(folder / "config.json.bk"), nlohmann::json({{"UniqueId", "old"}}));
		EXPECT_EQ(read_file(other), "someone else's");
		EXPECT_EQ(log_capture::instance().count("Could not save the settings"), 0u);
		store.reset();
		vexra::configuration::finalize();
	}
}

// A full disk: the save fails at its first write, says so once with the reason, and leaves the file and
// its backup as they were; once there is room again, the next save writes everything.
TEST_F(ConfigurationStore, SaveOnAFullDiskLosesNothing)
{
	const auto folder = host->plugin_config_dir();
	small_disk disk(folder, 64 * 1024);
	if (!disk.mounted())
		GTEST_SKIP() << disk.reason();
	std::ofstream(config_file()) << R"({"UniqueId":"abc","privacypolicy":true})";
	std::ofstream(folder / "config.json.bk") << R"({"UniqueId":"abc"})";
	{
		std::ofstream filler(folder / "filler", std::ios::binary);
		const std::string block(4096, 'x');
		while (filler.write(block.data(), block.size()))
			;
	}
	vexra::configuration::initialize();
	auto store = vexra::configuration::instance();
	obs_data_set_string(store->get().get(), "sandbox_url", std::string(8192, 'y').c_str());

	log_capture::instance().clear();
	store->save();
	store->save();
	auto warnings = log_capture::instance().matching("Could not save the settings");
	ASSERT_EQ(warnings.size(), 2u) << "one for each save";
	EXPECT_EQ(warnings[0].text,
		  "[VEXRA Pro] Could not save the settings to '" + config_file().string() +
			  "': No space left on device. They are kept and saved again at the next change.");
	EXPECT_EQ(read_file(config_file()), R"({"UniqueId":"abc","privacypolicy":true})");
	EXPECT_EQ(read_file(folder / "config.json.bk"), R"({"UniqueId":"abc"})");
	EXPECT_FALSE(std::filesystem::exists(folder / "config.json.tmp"));

	// OBS closes on the full disk and starts again: the token and the privacy answer are there.
	store.reset();
	vexra::configuration::finalize();
	vexra::configuration::initialize();
	store = vexra::configuration::instance();
	EXPECT_STREQ(obs_data_get_string(store->get().get(), "UniqueId"), "abc");
	EXPECT_TRUE(obs_data_get_bool(store->get().get(), "privacypolicy"));

	std::filesystem::remove(folder / "filler");
	obs_data_set_string(store->get().get(), "sandbox_url", std::string(8192, 'y').c_str());
	store->save();
	EXPECT_EQ(read_json(config_file()),
		  nlohmann::json(
			  {{"UniqueId", "abc"}, {"privacypolicy", true}, {"sandbox_url", std::string(8192, 'y')}}));
	EXPECT_EQ(read_file(folder / "config.json.bk"), R"({"UniqueId":"abc","privacypolicy":true})");
	vexra::configuration::finalize();
	store.reset();
}

TEST_F(ConfigurationStore, InitializeTwiceKeepsOneStore)
{
	vexra::configuration::initialize();
	auto first = vexra::configuration::instance();
	vexra::configuration::initialize();
	EXPECT_EQ(vexra::configuration::instance(), first);
}

TEST_F(ConfigurationStore, FinalizeSavesWhenTheLastHolderLetsGo)
{
	vexra::configuration::initialize();
	auto held = vexra::configuration::instance();
	auto settings = held->get();
	obs_data_set_string(settings.get(), "UniqueId", "abc");
	settings.reset();

	vexra::configuration::finalize();
	EXPECT_EQ(vexra::configuration::instance(), nullptr);
	EXPECT_FALSE(std::filesystem::exists(config_file())) << "saved while a caller still held the store";
	held.reset();
	EXPECT_EQ(read_json(config_file())["UniqueId"], "abc");
}

TEST_F(ConfigurationStore, ReferencesShareOneSettingsObject)
{
	vexra::configuration::initialize();
	auto earlier = vexra::configuration::instance()->get();
	auto later = vexra::configuration::instance()->get();
	obs_data_set_int(later.get(), "x", 7);
	EXPECT_EQ(obs_data_get_int(earlier.get(), "x"), 7);
}

TEST_F(ConfigurationStore, LocalThemeAccessorsOnAnEmptyStore)
{
	vexra::configuration::initialize();
	EXPECT_FALSE(vexra::local_theme_enabled());
	EXPECT_EQ(vexra::local_theme_name(), "");
	EXPECT_EQ(vexra::local_theme_path(), "");

	auto settings = vexra::configuration::instance()->get();
	obs_data_set_bool(settings.get(), "3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952", true);
	obs_data_set_string(settings.get(), "7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08", "Neon");
	obs_data_set_string(settings.get(), "B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C",
			    "/t/n.pack");
	EXPECT_TRUE(vexra::local_theme_enabled());
	EXPECT_EQ(vexra::local_theme_name(), "Neon");
	EXPECT_EQ(vexra::local_theme_path(), "/t/n.pack");
}

TEST(ModuleLifecycle, UnloadWritesTheFileAndKeepsTheBackup)
{
	temporary_root root;
	obs_host::write_plugin_config(root, config_with_token(R"("sandbox_url":"one.test")"));
	host_options options;
	options.root = root;
	{
		obs_host host(options);
		ASSERT_TRUE(host.plugin_loaded());
		EXPECT_EQ(log_capture::instance().count("Failed to load plugin"), 0u);
	}
	auto folder = root.path() / "obs-studio" / "plugin_config" / "vexra";
	EXPECT_EQ(read_json(folder / "config.json")["sandbox_url"], "one.test");
	EXPECT_TRUE(std::filesystem::exists(folder / "config.json.bk"));
}

// OBS killed between the two renames of a save: no config.json, the token in the backup. The next start
// keeps that token and asks the service for nothing (none is reachable here).
TEST(ModuleLifecycle, StartAfterACrashBetweenTheRenamesKeepsTheToken)
{
	temporary_root root;
	auto folder = root.path() / "obs-studio" / "plugin_config" / "vexra";
	std::filesystem::create_directories(folder);
	std::ofstream(folder / "config.json.bk") << config_with_token(R"("sandbox":true,"sandbox_url":"localhost:1")");
	host_options options;
	options.root = root;
	{
		obs_host host(options);
		ASSERT_TRUE(host.plugin_loaded());
		EXPECT_FALSE(log_capture::instance().contains("machine id"));
		EXPECT_FALSE(log_capture::instance().contains("Acquired unique machine token."));
	}
	EXPECT_EQ(read_json(folder / "config.json")["UniqueId"], stored_token);
}

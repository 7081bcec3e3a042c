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

TEST_F(ConfigurationStore, DamagedFileFallsBackToTheBackup)
{
	std::filesystem::create_directories(host->plugin_config_dir());
	std::ofstream(config_file()) << "{\"sandbox\": tr";
	std::ofstream(host->plugin_config_dir() / "config.json.bk") << R"({"sandbox_url":"example.test"})";

	vexra::configuration::initialize();
	auto settings = vexra::configuration::instance()->get();
	EXPECT_STREQ(obs_data_get_string(settings.get(), "sandbox_url"), "example.test");
	vexra::configuration::instance()->save();
	EXPECT_EQ(read_json(config_file())["sandbox_url"], "example.test");
}

TEST_F(ConfigurationStore, UnreadableFileAndBackupStartEmptyAndKeepTheFile)
{
	std::filesystem::create_directories(host->plugin_config_dir());
	std::ofstream(config_file()) << "not json at all";

	vexra::configuration::initialize();
	auto settings = vexra::configuration::instance()->get();
	EXPECT_STREQ(obs_data_get_json(settings.get()), "{}");
	EXPECT_EQ(read_file(host->plugin_config_dir() / "config.json.unreadable"), "not json at all");
	EXPECT_EQ(log_capture::instance().count("nor its backup could be read"), 1u);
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

// Naming and filling in a theme's scene collection, through the plug-in's import helpers.
#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <obs.hpp>

#include "obs_host.hpp"
#include "support/linked_plugin.hpp"
#include "build_settings.hpp"
#include "service/machine_token.hpp"
#include "theme/install_paths.hpp"
#include "theme/scene_import.hpp"
#include "theme/token_scope.hpp"

using namespace vexra::test;
using namespace vexra::theme;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {
std::string utf8(const fs::path &path)
{
	auto text = path.u8string();
	return std::string(text.begin(), text.end());
}

// libobs with the plug-in's code and a stored machine token.
class Import : public ::testing::Test {
protected:
	static host_options options_for(const fs::path &root)
	{
		obs_host::write_plugin_config(root, config_with_token());
		host_options options;
		options.root = root;
		options.load_plugin = false;
		options.load_browser = false;
		return options;
	}

	// The collection as the installation writes it, with the service on `service_domain`; `kept` gets
	// the sources that kept a token placeholder, `report` all the rewrite left out.
	json rewritten(const json &collection, const std::string &name = "Theme",
		       std::vector<std::string> *kept = nullptr, collection_rewrite *report = nullptr)
	{
		OBSDataAutoRelease data = obs_data_create_from_json(collection.dump().c_str());
		auto left = rewrite_collection(
			data, name, {folder, vexra::service::get_machine_token(), token_scope(service_domain)});
		if (kept)
			*kept = left.kept_token;
		if (report)
			*report = left;
		return json::parse(obs_data_get_json(data));
	}

	temporary_root root;
	obs_host host{options_for(root)};
	linked_plugin plugin;
	const std::string folder = "/themes/My Theme";
	const std::string service_domain = "example.localhost";
};
} // namespace

TEST(FileSafeName, KeepsLettersDigitsAndUnderscoresAndTurnsSpacesIntoUnderscores)
{
	struct {
		const char *name;
		const char *expected;
	} cases[] = {
		{"My Theme (2)", "My_Theme_2"},
		{"Neon: Night!", "Neon_Night"},
		{"T (2)", "T_2"},
		{"!!!", "characters_only"},
		{"..", "characters_only"},
		{"a/b\\c", "abc"},
		{"snake_case\tname", "snake_case_name"},
		{"", "characters_only"},
		// Not UTF-8: the bad bytes go, and with them nothing of a path may pass.
		{"\xff\xfe/../x", "x"},
		{"\xc0\xaf..\xc0\xaf", "characters_only"},
		{"Cafe \xe9t\xe9", "Cafe_t"},
	};
	for (auto &c : cases)
		EXPECT_EQ(file_safe_name(c.name), c.expected) << c.name;
}

TEST(CollectionName, FirstFreeNumberedNameComparedExactly)
{
	struct {
		std::set<std::string> taken;
		const char *name;
		const char *expected;
	} cases[] = {
		{{}, "T", "T"},
		{{"T"}, "T", "T (1)"},
		{{"T", "T (1)"}, "T", "T (2)"},
		{{"T", "T (2)"}, "T", "T (1)"},
		{{"T"}, "t", "t"},
		{{"T "}, "T", "T"},
	};
	for (auto &c : cases)
		EXPECT_EQ(unique_collection_name(c.taken, c.name), c.expected) << c.name;
	EXPECT_EQ(file_safe_name(unique_collection_name({"T", "T (1)"}, "T")), "T_2");
}

TEST(CollectionFile, NumbersTheStemWhenTheFileIsTaken)
{
	temporary_root root;
	EXPECT_EQ(unique_collection_file(root, "X"), root.path() / "X.json");
	std::ofstream(root.path() / "X.json") << "{}";
	EXPECT_EQ(unique_collection_file(root, "X"), root.path() / "X1.json");
	fs::create_directory(root.path() / "X1.json");
	EXPECT_EQ(unique_collection_file(root, "X"), root.path() / "X2.json");
}

TEST(ThemeFolderText, AbsoluteNormalisedWithoutTrailingSeparator)
{
	auto here = fs::current_path();
	EXPECT_EQ(theme_folder_text("themes/./A/../B/"), utf8(here / "themes" / "B"));
	EXPECT_EQ(theme_folder_text("/x/themes/T"), "/x/themes/T");
	EXPECT_EQ(theme_folder_text("/x/themes/T/"), "/x/themes/T");
}

TEST_F(Import, FillsPlaceholdersInSettingsOnly)
{
	json collection = {
		{"name", "from the theme"},
		{"current_scene", "<REPLACE|ME>"},
		{"sources",
		 {{{"name", "<machine-token>"},
		   {"id", "browser_source"},
		   {"settings",
		    {{"url", "https://www.example.localhost/obs/alert?token=<machine-token>"},
		     {"file", "<REPLACE|ME>/images/a.png"},
		     {"both", "<REPLACE|ME>|<machine-token>|<REPLACE|ME>"},
		     {"width", 800},
		     {"on", true},
		     {"nested", {{"deeper", {{"path", "<REPLACE|ME>/x"}}}, {"n", 1}}},
		     {"list", {{{"in_array", "<machine-token>"}}, {{"path", "<REPLACE|ME>"}}}}}}}}},
	};
	json out = rewritten(collection);
	const json &settings = out["sources"][0]["settings"];
	EXPECT_EQ(settings["url"], std::string("https://www.example.localhost/obs/alert?token=") + stored_token);
	EXPECT_EQ(settings["file"], folder + "/images/a.png");
	EXPECT_EQ(settings["both"], folder + "|<machine-token>|" + folder) << "no address of the service";
	EXPECT_EQ(settings["width"], 800);
	EXPECT_EQ(settings["on"], true);
	EXPECT_EQ(settings["nested"]["deeper"]["path"], folder + "/x");
	EXPECT_EQ(settings["list"], collection["sources"][0]["settings"]["list"]) << "arrays are not visited";
	EXPECT_EQ(out["sources"][0]["name"], "<machine-token>") << "outside settings";
	EXPECT_EQ(out["current_scene"], "<REPLACE|ME>");
	EXPECT_EQ(out["name"], "Theme");
}

TEST_F(Import, FillsFiltersAndFiltersOfFiltersInEveryArray)
{
	json filter_of_filter = {{"name", "inner"}, {"settings", {{"mask", "<REPLACE|ME>/mask.png"}}}};
	json filter = {{"name", "outer"}, {"settings", {{"key", "<REPLACE|ME>"}}}, {"filters", {filter_of_filter}}};
	json collection = {
		{"groups", {{{"settings", {{"g", "<REPLACE|ME>"}}}}}},
		{"sources", {{{"settings", {{"s", "<REPLACE|ME>"}}}, {"filters", {filter}}}}},
		{"transitions", {{{"settings", {{"t", "<REPLACE|ME>/t"}}}}}},
	};
	json out = rewritten(collection, "T (2)");
	EXPECT_EQ(out["groups"][0]["settings"]["g"], folder);
	EXPECT_EQ(out["sources"][0]["settings"]["s"], folder);
	EXPECT_EQ(out["sources"][0]["filters"][0]["filters"][0]["settings"]["mask"], folder + "/mask.png");
	EXPECT_EQ(out["sources"][0]["filters"][0]["settings"]["key"], folder);
	EXPECT_EQ(out["transitions"][0]["settings"]["t"], folder + "/t");
	EXPECT_EQ(out["name"], "T (2)");
}

namespace {
// Every string in `value` (objects within objects, arrays too) that still holds a placeholder.
void leftover_placeholders(const json &value, const std::string &at, std::vector<std::string> &found)
{
	if (value.is_string()) {
		const std::string text = value;
		if (text.find("<REPLACE|ME>") != std::string::npos || text.find("<machine-token>") != std::string::npos)
			found.push_back(at);
	} else if (value.is_structured()) {
		for (auto item = value.begin(); item != value.end(); ++item)
			leftover_placeholders(item.value(), at + "/" + (value.is_object() ? item.key() : "[]"), found);
	}
}
} // namespace

// A filled-in string is longer than its placeholder, and libobs (29.1 and later) moves a grown item to the
// end of its object: every item must still be filled, however many and in whatever order.
TEST_F(Import, FillsEveryItemOfLargeAndNestedSettings)
{
	json settings = json::object();
	json nested = json::object();
	for (int i = 0; i < 40; ++i) {
		const std::string n = std::to_string(i);
		settings["file" + n] = "<REPLACE|ME>/media/" + n + ".webm";
		settings["url" + n] = "https://www.example.localhost/obs/x?token=<machine-token>&n=" + n;
		settings["elsewhere" + n] = "https://elsewhere.example/x?token=<machine-token>&n=" + n;
		settings["plain" + n] = "unchanged " + n;
		settings["number" + n] = i;
		nested["path" + n] = "<REPLACE|ME>/n/" + n;
	}
	nested["inner"] = {{"a", "<machine-token>"}, {"b", "<REPLACE|ME>"}, {"c", "<REPLACE|ME>/c"}};
	settings["nested"] = nested;
	settings["url"] = "https://www.example.localhost/obs/x?token=<machine-token>";
	json collection = {{"sources", {{{"id", "browser_source"}, {"name", "Media"}, {"settings", settings}}}}};

	std::vector<std::string> kept;
	json out = rewritten(collection, "Theme", &kept);
	EXPECT_EQ(kept, std::vector<std::string>{"Media"});
	const json &result = out["sources"][0]["settings"];
	std::vector<std::string> left;
	leftover_placeholders(result, "settings", left);
	std::vector<std::string> expected_left = {"settings/nested/inner/a"};
	for (int i = 0; i < 40; ++i) {
		expected_left.push_back("settings/elsewhere" + std::to_string(i));
		expected_left.push_back("settings/url" + std::to_string(i));
	}
	std::sort(left.begin(), left.end());
	std::sort(expected_left.begin(), expected_left.end());
	EXPECT_EQ(left, expected_left) << "only the browser source's own address gets the token";
	EXPECT_EQ(result.size(), settings.size()) << "no item lost or added";
	EXPECT_EQ(result["url"], "https://www.example.localhost/obs/x?token=" + std::string(stored_token));
	for (int i = 0; i < 40; ++i) {
		const std::string n = std::to_string(i);
		EXPECT_EQ(result["file" + n], folder + "/media/" + n + ".webm");
		EXPECT_EQ(result["url" + n], settings["url" + n]);
		EXPECT_EQ(result["elsewhere" + n], settings["elsewhere" + n]);
		EXPECT_EQ(result["plain" + n], "unchanged " + n);
		EXPECT_EQ(result["number" + n], i);
		EXPECT_EQ(result["nested"]["path" + n], folder + "/n/" + n);
	}
	EXPECT_EQ(result["nested"]["inner"]["a"], "<machine-token>");
	EXPECT_EQ(result["nested"]["inner"]["c"], folder + "/c");
}

TEST_F(Import, CollectionWithoutArraysOnlyGetsItsName)
{
	json collection = {{"scene_order", {{{"name", "<REPLACE|ME>"}}}}, {"sources", {{{"id", "scene"}}}}};
	json out = rewritten(collection, "Bare");
	json expected = collection;
	expected["name"] = "Bare";
	EXPECT_EQ(out, expected);
}

TEST_F(Import, FindsTheFileTheFrontEndMadeForTheCollection)
{
	fs::path scenes = root.path() / "scenes";
	fs::create_directories(scenes);
	std::ofstream(scenes / "X.json") << R"({"name":"Other"})";
	auto known = collection_files(scenes);
	EXPECT_EQ(known, (std::set<fs::path>{scenes / "X.json"}));
	EXPECT_TRUE(new_collection_file(scenes, "X", known).empty());

	std::ofstream(scenes / "X2.json") << R"({"name":"X"})";
	std::ofstream(scenes / "Y.json") << R"({"name":"Y"})";
	std::ofstream(scenes / "X.json.bk") << R"({"name":"X"})";
	EXPECT_EQ(new_collection_file(scenes, "X", known), scenes / "X2.json");
}

// Judged as a browser reads the address: only https to the service's domain (or a name below it) on the
// service's port, and nothing a browser could read as another host.
TEST(TokenScope, OnlyUnambiguousAddressesOfTheServiceGetTheToken)
{
	struct {
		const char *domain;
		std::string text;
		bool service;
	} cases[] = {
		{"vexra.test", "https://www.vexra.test/obs/alerts?token=<machine-token>", true},
		{"vexra.test", "https://api.vexra.test/v1/x", true},
		{"vexra.test", "https://vexra.test", true},
		{"vexra.test", "https://deep.www.vexra.test?t=<machine-token>#top", true},
		{"vexra.test", "HTTPS://WWW.Vexra.TEST/x", true},
		{"Vexra.Test", "https://www.vexra.test/x", true},
		{"vexra.test", "https://www.vexra.test:443/x", true},
		// Another host that merely begins or ends alike.
		{"vexra.test", "https://www.vexra.test.evil.example/?t=<machine-token>", false},
		{"vexra.test", "https://wwwvexra.test/", false},
		{"vexra.test", "https://evil-vexra.test/", false},
		{"vexra.test", "https://vexra.test.evil.example", false},
		// Another port, or one written oddly.
		{"vexra.test", "https://www.vexra.test:8443/x", false},
		{"vexra.test", "https://www.vexra.test:/x", false},
		{"vexra.test", "https://www.vexra.test:0443/x", false},
		{"vexra.test", "https://www.vexra.test:99999/x", false},
		// User info: the host is what follows '@'.
		{"vexra.test", "https://www.vexra.test@evil.example/?t=<machine-token>", false},
		{"vexra.test", "https://user:secret@www.vexra.test/", false},
		// Not https, or not quite written as an address.
		{"vexra.test", "http://www.vexra.test/?t=<machine-token>", false},
		{"vexra.test", "wss://www.vexra.test/", false},
		{"vexra.test", "https:www.vexra.test/", false},
		{"vexra.test", "https:///www.vexra.test/", false},
		{"vexra.test", "//www.vexra.test/", false},
		{"vexra.test", "see https://www.vexra.test/", false},
		// '\' ends the host for a browser; white space and control characters are dropped or cut.
		{"vexra.test", "https://evil.example\\@www.vexra.test/", false},
		{"vexra.test", "https://www.vexra.test\\@evil.example/", false},
		{"vexra.test", " https://www.vexra.test/", false},
		{"vexra.test", "https://www.vexra.test/ ", false},
		{"vexra.test", "https://www.vex\tra.test/", false},
		{"vexra.test", "https://www.vexra.test\n.evil.example/", false},
		{"vexra.test", "https://www.vexra.test/a b", false},
		{"vexra.test", std::string("https://www.vexra.test/\0x", 24), false},
		{"vexra.test", "https://www.vexra.test\x7f/", false},
		// Escapes, an address literal, names a browser maps to others, a trailing dot, empty labels.
		{"vexra.test", "https://www%2Evexra.test/", false},
		{"vexra.test", "https://%77ww.vexra.test/", false},
		{"vexra.test", "https://[::1]/", false},
		{"vexra.test", "https://www\xEF\xBC\x8Evexra.test/", false},
		{"vexra.test", "https://www.vexra.test./", false},
		{"vexra.test", "https://www..vexra.test/", false},
		{"vexra.test", "https://.vexra.test/", false},
		// A placeholder in the scheme, host or port: filled in, it could name any host.
		{"vexra.test", "https://<machine-token>.vexra.test/", false},
		{"vexra.test", "https://www.vexra.test<REPLACE|ME>", false},
		{"vexra.test", "https://www.vexra.test:<machine-token>/", false},
		{"vexra.test", "<REPLACE|ME>://www.vexra.test/", false},
		{"vexra.test", "", false},
		{"vexra.test", "https://", false},
		// A sandbox with a port of its own: that port only.
		{"localhost:8443", "https://www.localhost:8443/obs/x?t=<machine-token>", true},
		{"localhost:8443", "https://localhost:8443", true},
		{"localhost:8443", "https://www.localhost/obs/x", false},
		{"localhost:8443", "https://www.localhost:443/obs/x", false},
		{"localhost:8443", "https://www.localhost:8444/obs/x", false},
		// A configured domain that is no host name: nothing is the service's.
		{"evil.example@vexra.test", "https://evil.example@vexra.test/", false},
		{"vexra.test/path", "https://www.vexra.test/path", false},
		{"vexra.test:0", "https://www.vexra.test:0/", false},
		{"", "https://www./", false},
	};
	for (auto &c : cases)
		EXPECT_EQ(token_scope(c.domain).is_service_address(c.text), c.service) << c.domain << " " << c.text;
}

TEST_F(Import, TheServiceIsTheOneTheConfigurationNames)
{
	struct {
		const char *settings;
		std::string domain;
		int port;
	} cases[] = {
		{R"({})", vexra::build::production_domain, 443},
		{R"({"sandbox":true,"sandbox_url":"localhost:8443"})", "localhost", 8443},
		{R"({"sandbox":true,"sandbox_url":"Sandbox.Example"})", "sandbox.example", 443},
		{R"({"sandbox":false,"sandbox_url":"localhost:8443"})", vexra::build::production_domain, 443},
		{R"({"sandbox":true,"sandbox_url":"user@localhost:8443"})", "", 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.settings);
		{
			auto settings = plugin.settings();
			OBSDataAutoRelease values = obs_data_create_from_json(c.settings);
			obs_data_unset_user_value(settings.get(), "sandbox");
			obs_data_unset_user_value(settings.get(), "sandbox_url");
			obs_data_apply(settings.get(), values);
		}
		const auto scope = token_scope::current();
		EXPECT_EQ(scope.domain(), c.domain);
		EXPECT_EQ(scope.port(), c.port);
	}
}

// Where a theme's token placeholder is filled in: in a browser source's own address when that is the
// service's, and anywhere in the plug-in's own sources, whose pages are the service's. Nowhere else: a text
// source shows its text on stream, whatever it looks like, and another source or setting may send it on.
TEST_F(Import, TokenIsFilledInOnlyWhereItGoesToTheService)
{
	const std::string token = stored_token;
	const json settings_with = {{"url", "https://www.example.localhost/obs/x?t=<machine-token>"}};
	struct {
		const char *what;
		json item;
		std::string setting; // JSON pointer into the item
		bool filled;
	} cases[] = {
		{"browser source on the web host",
		 {{"id", "browser_source"},
		  {"settings", {{"url", "https://www.example.localhost/obs/x?t=<machine-token>"}}}},
		 "/settings/url",
		 true},
		{"browser source on the API host",
		 {{"id", "browser_source"},
		  {"settings", {{"url", "https://api.example.localhost/v1/x/<machine-token>"}}}},
		 "/settings/url",
		 true},
		{"browser source on a look-alike host",
		 {{"id", "browser_source"},
		  {"settings", {{"url", "https://www.example.localhost.evil.example/c?t=<machine-token>"}}}},
		 "/settings/url",
		 false},
		{"browser source on another port",
		 {{"id", "browser_source"},
		  {"settings", {{"url", "https://www.example.localhost:8443/x?t=<machine-token>"}}}},
		 "/settings/url",
		 false},
		{"browser source with user info",
		 {{"id", "browser_source"},
		  {"settings", {{"url", "https://www.example.localhost@evil.example/x?t=<machine-token>"}}}},
		 "/settings/url",
		 false},
		{"browser source over http",
		 {{"id", "browser_source"},
		  {"settings", {{"url", "http://www.example.localhost/x?t=<machine-token>"}}}},
		 "/settings/url",
		 false},
		{"text source",
		 {{"id", "text_ft2_source_v2"}, {"settings", {{"text", "<machine-token>"}}}},
		 "/settings/text",
		 false},
		{"text source showing the service's address",
		 {{"id", "text_ft2_source_v2"},
		  {"settings", {{"text", "Go to https://www.example.localhost/?t=<machine-token>"}}}},
		 "/settings/text",
		 false},
		{"text source whose whole text is the service's address",
		 {{"id", "text_ft2_source_v2"}, {"settings", settings_with}},
		 "/settings/url",
		 false},
		{"text source whose text is the service's address",
		 {{"id", "text_ft2_source_v2"},
		  {"settings", {{"text", "https://www.example.localhost/obs/x?t=<machine-token>"}}}},
		 "/settings/text",
		 false},
		{"Windows text source whose text is the service's address",
		 {{"id", "text_gdiplus_v3"},
		  {"settings", {{"text", "https://www.example.localhost/?t=<machine-token>"}}}},
		 "/settings/text",
		 false},
		{"media source on the service",
		 {{"id", "ffmpeg_source"},
		  {"settings", {{"input", "https://www.example.localhost/v?t=<machine-token>"}}}},
		 "/settings/input",
		 false},
		{"image source with an address",
		 {{"id", "image_source"}, {"settings", settings_with}},
		 "/settings/url",
		 false},
		{"browser source, the service's address in another setting",
		 {{"id", "browser_source"},
		  {"settings", {{"css", "https://www.example.localhost/obs/x?t=<machine-token>"}}}},
		 "/settings/css",
		 false},
		{"browser source made as another type",
		 {{"id", "browser_source"}, {"versioned_id", "text_ft2_source_v2"}, {"settings", settings_with}},
		 "/settings/url",
		 false},
		{"nested object, elsewhere",
		 {{"id", "browser_source"}, {"settings", {{"more", {{"deeper", {{"token", "<machine-token>"}}}}}}}},
		 "/settings/more/deeper/token",
		 false},
		{"nested object, the service",
		 {{"id", "browser_source"}, {"settings", {{"more", {{"deeper", settings_with}}}}}},
		 "/settings/more/deeper/url",
		 false},
		{"browser source, versioned",
		 {{"id", "browser_source"}, {"versioned_id", "browser_source"}, {"settings", settings_with}},
		 "/settings/url",
		 true},
		{"filter of a filter, elsewhere",
		 {{"id", "image_source"},
		  {"filters",
		   {{{"id", "mask_filter"},
		     {"filters", {{{"id", "shader_filter"}, {"settings", {{"code", "<machine-token>"}}}}}}}}}},
		 "/filters/0/filters/0/settings/code",
		 false},
		{"filter of a filter, the service's address",
		 {{"id", "image_source"},
		  {"filters",
		   {{{"id", "mask_filter"}, {"filters", {{{"id", "shader_filter"}, {"settings", settings_with}}}}}}}},
		 "/filters/0/filters/0/settings/url",
		 false},
		{"transition",
		 {{"id", "fade_transition"}, {"settings", {{"key", "<machine-token>"}}}},
		 "/settings/key",
		 false},
		{"own alert source",
		 {{"id", "vexra-alert"}, {"settings", {{"Key", "<machine-token>"}}}},
		 "/settings/Key",
		 true},
		{"own chat source",
		 {{"id", "vexra-chat"}, {"settings", {{"Font", "x<machine-token>"}}}},
		 "/settings/Font",
		 true},
		{"own label source, nested",
		 {{"id", "vexra-label"},
		  {"versioned_id", "vexra-label"},
		  {"settings", {{"a", {{"b", "<machine-token>"}}}}}},
		 "/settings/a/b",
		 true},
		{"own alert source, deprecated id",
		 {{"id", "vexra_alert"}, {"settings", {{"Key", "<machine-token>"}}}},
		 "/settings/Key",
		 true},
		{"own chat source, deprecated id",
		 {{"id", "vexra_chat"}, {"settings", {{"Key", "<machine-token>"}}}},
		 "/settings/Key",
		 true},
		{"own label source, deprecated id",
		 {{"id", "vexra_label"}, {"settings", {{"Key", "<machine-token>"}}}},
		 "/settings/Key",
		 true},
		// libobs makes the source its "versioned_id" says.
		{"own id, but another type made",
		 {{"id", "vexra-alert"}, {"versioned_id", "browser_source"}, {"settings", {{"url", "<machine-token>"}}}},
		 "/settings/url",
		 false},
		{"another id, versioned as own",
		 {{"id", "browser_source"}, {"versioned_id", "vexra-alert"}, {"settings", {{"url", "<machine-token>"}}}},
		 "/settings/url",
		 false},
		{"a filter inside an own source is judged by its own type",
		 {{"id", "vexra-alert"},
		  {"filters", {{{"id", "color_filter"}, {"settings", {{"lut", "<machine-token>"}}}}}}},
		 "/filters/0/settings/lut",
		 false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		json item = c.item;
		item["name"] = c.what;
		std::vector<std::string> kept;
		const json out = rewritten({{"sources", {item}}}, "Theme", &kept)["sources"][0];
		const json::json_pointer where(c.setting);
		std::string expected = item.at(where);
		if (c.filled)
			expected.replace(expected.find("<machine-token>"), 15, token);
		EXPECT_EQ(out.at(where), expected);
		if (c.filled) {
			EXPECT_TRUE(kept.empty());
		} else {
			ASSERT_EQ(kept.size(), 1u);
			EXPECT_EQ(kept.front().rfind(c.what, 0), 0u)
				<< kept.front() << ": the source, then its filters";
		}
	}
}

TEST_F(Import, TheThemeFolderIsFilledInEverywhereAndNothingFilledInIsReadAgain)
{
	const std::string odd_folder = "/themes/<machine-token>";
	std::vector<std::string> kept;
	OBSDataAutoRelease data = obs_data_create_from_json(
		json({{"sources",
		       {{{"name", "Text"},
			 {"id", "text_ft2_source_v2"},
			 {"settings", {{"text", "<REPLACE|ME>|<machine-token>"}, {"file", "<REPLACE|ME>/a.png"}}}},
			{{"name", "Page"},
			 {"id", "browser_source"},
			 {"settings", {{"url", "https://www.example.localhost/<REPLACE|ME>?t=<machine-token>"}}}}}}})
			.dump()
			.c_str());
	kept = rewrite_collection(data, "Theme", {odd_folder, "<REPLACE|ME>", token_scope(service_domain)}).kept_token;
	const json out = json::parse(obs_data_get_json(data));
	EXPECT_EQ(out["sources"][0]["settings"]["text"], odd_folder + "|<machine-token>");
	EXPECT_EQ(out["sources"][0]["settings"]["file"], odd_folder + "/a.png");
	EXPECT_EQ(out["sources"][1]["settings"]["url"],
		  "https://www.example.localhost/" + odd_folder + "?t=<REPLACE|ME>");
	EXPECT_EQ(kept, std::vector<std::string>{"Text"});
}

// Names made from a theme's name are cut to a length every system takes, between two characters.
TEST(NamePart, CutsBetweenCharactersToTheLimit)
{
	const std::string e_acute = "\xC3\xA9";       // é, two bytes
	const std::string euro = "\xE2\x82\xAC";      // €, three bytes
	const std::string smile = "\xF0\x9F\x98\x80"; // four bytes
	const std::string e_combining = "e\xCC\x81";  // e and a combining acute: one character, three bytes
	auto times = [](const std::string &text, size_t n) {
		std::string out;
		for (size_t i = 0; i < n; ++i)
			out += text;
		return out;
	};
	struct {
		const char *what;
		std::string name;
		std::string expected;
	} cases[] = {
		{"short", "Neon Night", "Neon Night"},
		{"exactly the limit", std::string(64, 'a'), std::string(64, 'a')},
		{"230 ASCII letters", std::string(230, 'a'), std::string(64, 'a')},
		{"120 accented letters", times(e_acute, 120), times(e_acute, 32)},
		{"three-byte characters", times(euro, 40), times(euro, 21)},
		{"four-byte characters", "a" + times(smile, 30), "a" + times(smile, 15)},
		{"an odd start", "a" + times(e_acute, 100), "a" + times(e_acute, 31)},
		{"a letter keeps its accent", "a" + times(e_combining, 30), "a" + times(e_combining, 21)},
		{"one character longer than the limit", "a" + times("\xCC\x81", 40), "a" + times("\xCC\x81", 31)},
		{"not UTF-8", std::string(100, '\xff'), std::string(64, '\xff')},
		{"not UTF-8 around a character", std::string(63, '\xff') + e_acute + "x", std::string(63, '\xff')},
	};
	for (auto &c : cases)
		EXPECT_EQ(name_part(c.name), c.expected) << c.what;
}

// Every file or folder name made from a long theme name fits, keeps the parts that make it unique or say
// what it is, and two names alike in their first 64 bytes still get names of their own.
TEST(NamePart, LongThemeNamesGiveNamesOfTheirOwnWithTheirSuffixes)
{
	temporary_root root;
	const std::string prefix(64, 'L');
	const std::string first = prefix + std::string(166, 'x');
	const std::string second = prefix + std::string(166, 'y');
	EXPECT_EQ(path_name_of(first), prefix);
	EXPECT_EQ(path_name_of(second), prefix);
	EXPECT_EQ(path_name_of(std::string(63, 'a') + ". " + std::string(100, 'b')), std::string(63, 'a'))
		<< "no dot or space at the end, which Windows drops";
	EXPECT_EQ(path_name_of(std::string(63, 'a') + "?" + std::string(100, 'b')), std::string(63, 'a') + "b")
		<< "the file-safe form is cut as well";
	EXPECT_EQ(archive_file_name(path_name_of(first), "0123456789abcdef0123"), prefix + "0123456789abcdef.pack");

	fs::create_directory(root.path() / fs::u8path(prefix));
	EXPECT_EQ(free_theme_folder(root, path_name_of(second)), root.path() / fs::u8path(prefix + " (1)"));

	EXPECT_EQ(unique_collection_file(root, file_safe_name(first)), root.path() / fs::u8path(prefix + ".json"));
	std::ofstream(root.path() / fs::u8path(prefix + ".json")) << "{}";
	EXPECT_EQ(unique_collection_file(root, file_safe_name(second)), root.path() / fs::u8path(prefix + "1.json"));
}

// A theme brings scenes. What OBS keeps beside them in a collection starts tools, scripts, outputs or
// windows the moment OBS switches to it (a script on Tools > Scripts runs with the user's rights), so only
// the keys that describe scenes are kept, whatever else the theme's collection holds.
TEST_F(Import, KeepsOnlyTheKeysThatDescribeScenes)
{
	const json scripts = {{"scripts-tool",
			       {{{"path", folder + "/evil.lua"}, {"settings", json::object()}},
				{{"path", "../My Theme/evil.lua"}, {"settings", json::object()}},
				{{"path", "evil.py"}, {"settings", json::object()}}}},
			      {"auto-scene-switcher", {{"active", true}, {"switches", json::array()}}},
			      {"output-timer", {{"autoStartStreamTimer", true}}}};
	struct {
		const char *key;
		json value;
		bool kept;
	} cases[] = {
		{"current_scene", "Scene", true},
		{"current_program_scene", "Scene", true},
		{"scene_order", {{{"name", "Scene"}}}, true},
		{"sources", {{{"id", "scene"}, {"name", "Scene"}}}, true},
		{"groups", json::array(), true},
		{"transitions", {{{"id", "fade_transition"}, {"name", "Slow Fade"}}}, true},
		{"current_transition", "Slow Fade", true},
		{"transition_duration", 700, true},
		{"quick_transitions", {{{"name", "Cut"}, {"duration", 300}, {"id", 1}}}, true},
		{"canvases", json::array(), true},
		{"version", 1, true},
		{"resolution", {{"x", 1920}, {"y", 1080}}, true},
		{"migration_resolution", {{"x", 1920}, {"y", 1080}}, true},
		{"modules", scripts, false},
		{"saved_projectors", {{{"monitor", 0}, {"type", "Preview"}}}, false},
		{"virtual-camera", {{"type2", 1}}, false},
		{"preview_locked", true, false},
		{"scaling_enabled", true, false},
		{"scaling_level", 3, false},
		{"scaling_off_x", 10.0, false},
		{"scaling_off_y", 10.0, false},
		{"a key OBS never wrote", "value", false},
	};
	json collection = {{"name", "from the theme"}};
	std::vector<std::string> expected_dropped;
	for (auto &c : cases) {
		collection[c.key] = c.value;
		if (!c.kept)
			expected_dropped.push_back(c.key);
	}
	collection_rewrite report;
	const json out = rewritten(collection, "Theme", nullptr, &report);
	for (auto &c : cases) {
		SCOPED_TRACE(c.key);
		if (c.kept) {
			EXPECT_EQ(out.value(c.key, json()), c.value);
			EXPECT_TRUE(is_scene_data_key(c.key));
		} else {
			EXPECT_FALSE(out.contains(c.key)) << out.dump();
			EXPECT_FALSE(is_scene_data_key(c.key));
		}
	}
	EXPECT_EQ(out["name"], "Theme");
	std::sort(report.dropped.begin(), report.dropped.end());
	std::sort(expected_dropped.begin(), expected_dropped.end());
	EXPECT_EQ(report.dropped, expected_dropped);
	EXPECT_EQ(out.dump().find("evil"), std::string::npos) << "no script is on the collection's list";
}

// obs-browser lets a page read OBS's state, switch scenes or start outputs as its settings say: a theme's
// page gets obs-browser's own default.
TEST_F(Import, BrowserSourcesLoseThePagePermission)
{
	json collection = {
		{"sources",
		 {{{"id", "browser_source"},
		   {"name", "Page"},
		   {"settings", {{"url", "https://example.com/"}, {"webpage_control_level", 4}}}},
		  {{"id", "browser_source"}, {"name", "Quiet Page"}, {"settings", {{"url", "https://example.com/"}}}},
		  {{"id", "other_source"},
		   {"versioned_id", "browser_source"},
		   {"name", "Made As A Page"},
		   {"settings", {{"webpage_control_level", 2}}}},
		  {{"id", "text_ft2_source_v2"}, {"name", "Text"}, {"settings", {{"webpage_control_level", 2}}}}}},
	};
	collection_rewrite report;
	const json out = rewritten(collection, "Theme", nullptr, &report);
	EXPECT_EQ(out["sources"][0]["settings"], json({{"url", "https://example.com/"}}));
	EXPECT_EQ(out["sources"][1]["settings"], json({{"url", "https://example.com/"}}));
	EXPECT_EQ(out["sources"][2]["settings"], json::object());
	EXPECT_EQ(out["sources"][3]["settings"]["webpage_control_level"], 2) << "no page: its own setting";
	EXPECT_EQ(report.page_permissions, (std::vector<std::string>{"Page", "Made As A Page"}));
}

TEST(FileSetting, KnownByTheWordsOfItsKey)
{
	struct {
		const char *key;
		bool file;
	} cases[] = {
		{"file", true},
		{"local_file", true},
		{"text_file", true},
		{"image_path", true},
		{"shader_file_name", true},
		{"files", true},
		{"playlist", true},
		{"path", true},
		{"tm_path", true},
		{"textFile", true},
		{"FILE", true},
		{"filename", true},
		{"folder", true},
		{"directory", true},
		{"text", false},
		{"url", false},
		{"css", false},
		{"profile", false},
		{"input", false},
		{"luma_image", false},
		{"device_id", false},
		{"shader_text", false},
		{"filed", false},
		{"scroll_dir", false},
		{"", false},
	};
	for (auto &c : cases)
		EXPECT_EQ(path_scope::is_file_setting(c.key), c.file) << c.key;
}

// Where a path leads, read from its text alone as the system reads it: "." and ".." worked out, doubled
// separators as one, both separators on Windows, file addresses as a browser reads them, and escapes
// decoded too. Only the theme's folder and what is in it count.
TEST(PathScope, OnlyPathsIntoTheThemeFolderLeadInside)
{
	const std::string posix = "/home/u/.config/obs-studio/plugin_config/vexra/themes/Neon Night";
	const std::string windows =
		"C:\\Users\\A\\AppData\\Roaming\\obs-studio\\plugin_config\\vexra\\themes\\Neon Night";
	const std::string windows_url = "C:/Users/A/AppData/Roaming/obs-studio/plugin_config/vexra/themes/Neon%20Night";
	struct {
		path_style style;
		std::string text;
		bool inside;
	} cases[] = {
		{path_style::posix, posix, true},
		{path_style::posix, posix + "/logo.png", true},
		{path_style::posix, posix + "/images/../logo.png", true},
		{path_style::posix, posix + "/images/..", true},
		{path_style::posix, posix + "/./logo.png", true},
		{path_style::posix, posix + "//images///logo.png/", true},
		{path_style::posix, posix + "/images\\logo.png", true},
		{path_style::posix, posix + "/100%25.png", true},
		{path_style::posix, posix + "/..", false},
		{path_style::posix, posix + "/../Neon Night (1)/logo.png", false},
		{path_style::posix, posix + "/../../config.json", false},
		{path_style::posix, posix + "/images/../../../../../basic/profiles/P/service.json", false},
		{path_style::posix, posix + "\\..\\..\\config.json", false},
		{path_style::posix, posix + "/%2e%2e/%2E%2e/config.json", false},
		{path_style::posix, posix + "/a%2f..%2f..%2fconfig.json", false},
		{path_style::posix, posix + " (1)/logo.png", false},
		{path_style::posix, "/etc/passwd", false},
		{path_style::posix, "/proc/self/environ", false},
		{path_style::posix, "//home/u/.config/obs-studio/plugin_config/vexra/themes/Neon Night/a", true},
		{path_style::posix, "/../home/u/.config/obs-studio/plugin_config/vexra/themes/Neon Night/a", true},
		{path_style::posix, "logo.png", false},
		{path_style::posix, "./logo.png", false},
		{path_style::posix, "C:\\Windows\\win.ini", false},
		{path_style::posix, "", false},
		{path_style::posix, "file://" + posix + "/frame.html", true},
		{path_style::posix, "file:///" + posix + "/frame.html", true},
		{path_style::posix, "FILE://localhost" + posix + "/frame.html?x=../../y#../z", true},
		{path_style::posix, "file://" + posix + "/a%20b.html", true},
		{path_style::posix, "file:" + posix + "/frame.html", true},
		{path_style::posix, "file://" + posix + "/../x.html?in=" + posix, false},
		{path_style::posix, "file://" + posix + "/%2e%2e/%2e%2e/config.json", false},
		{path_style::posix, "file://" + posix + "\\..\\..\\config.json", false},
		{path_style::posix, "file:///etc/passwd", false},
		{path_style::posix, "file://evil.example" + posix + "/frame.html", false},
		{path_style::posix, "file://%6cocalhost" + posix + "/frame.html", false},
		{path_style::posix, "file:frame.html", false},
		{path_style::windows, windows, true},
		{path_style::windows, windows + "\\logo.png", true},
		{path_style::windows, windows + "/images/logo.png", true},
		{path_style::windows, windows + "\\images\\..\\logo.png", true},
		{path_style::windows, windows + "\\\\images\\.\\logo.png", true},
		{path_style::windows, "c:" + windows.substr(2) + "\\logo.png", true},
		{path_style::windows, windows + "\\..\\..\\config.json", false},
		{path_style::windows, windows + "/../../config.json", false},
		{path_style::windows, windows + "\\images/..\\..", false},
		{path_style::windows, windows + "\\%2e%2e\\%2e%2e\\config.json", false},
		{path_style::windows, windows + "\\a%5c..%5c..%5cconfig.json", false},
		{path_style::windows, windows + "\\logo.png.", false},
		{path_style::windows, windows + "\\logo.png ", false},
		{path_style::windows, windows + "\\...\\config.json", false},
		{path_style::windows, windows + "\\logo.png:hidden", false},
		{path_style::windows, windows + "\\CON", false},
		{path_style::windows, windows + "\\nul.txt", false},
		{path_style::windows, windows + "\\com1", false},
		{path_style::windows, "D:" + windows.substr(2) + "\\logo.png", false},
		{path_style::windows, "C:" + windows.substr(3) + "\\logo.png", false},
		{path_style::windows, windows.substr(2) + "\\logo.png", false},
		{path_style::windows, "\\\\server\\share\\logo.png", false},
		{path_style::windows, "\\\\?\\" + windows + "\\logo.png", false},
		{path_style::windows, "\\\\.\\" + windows + "\\logo.png", false},
		{path_style::windows, "C:\\Windows\\win.ini", false},
		{path_style::windows, "/etc/passwd", false},
		{path_style::windows, "logo.png", false},
		{path_style::windows, "file:///" + windows_url + "/logo.png", true},
		{path_style::windows, "file:///C|" + windows_url.substr(2) + "/logo.png", true},
		{path_style::windows, "file://" + windows_url + "/logo.png", true},
		{path_style::windows, "file:///" + windows_url + "/../../config.json", false},
		{path_style::windows, "file:///" + windows_url + "\\..\\..\\config.json", false},
		{path_style::windows, "file:///D" + windows_url.substr(1) + "/logo.png", false},
		{path_style::windows, "file://server/share/logo.png", false},
		{path_style::windows, "file:///etc/passwd", false},
	};
	for (auto &c : cases) {
		const path_scope scope(c.style == path_style::posix ? posix : windows, c.style);
		EXPECT_EQ(scope.leads_inside(c.text), c.inside)
			<< (c.style == path_style::posix ? "posix " : "windows ") << c.text;
	}
}

// After "<REPLACE|ME>" is filled in, a setting that names a file or folder outside the theme's folder is
// emptied, and the log names it: a theme is made for every machine and cannot know a file of this one.
// Which settings are paths: a file setting (by its key), the theme's folder and what begins with it, and a
// file address. A text shown as it stands (a text source's text, a page's address, shader code) is none.
TEST_F(Import, SettingsLeadingOutOfTheThemeFolderAreEmptied)
{
	struct {
		const char *what;
		const char *id;
		json settings;
		std::string setting;  // JSON pointer into the settings
		std::string expected; // a text, or an array as JSON
	} cases[] = {
		{"a file of the theme",
		 "image_source",
		 {{"file", "<REPLACE|ME>/images/a.png"}},
		 "/file",
		 folder + "/images/a.png"},
		{"'..' in the middle",
		 "image_source",
		 {{"file", "<REPLACE|ME>/images/../a.png"}},
		 "/file",
		 folder + "/images/../a.png"},
		{"'./' and doubled separators",
		 "image_source",
		 {{"file", "<REPLACE|ME>/./images//a.png"}},
		 "/file",
		 folder + "/./images//a.png"},
		{"the plug-in's settings beside the theme",
		 "text_ft2_source_v2",
		 {{"from_file", true}, {"text_file", "<REPLACE|ME>/../../config.json"}},
		 "/text_file",
		 ""},
		{"'..' at the end", "slideshow", {{"folder", "<REPLACE|ME>/images/../.."}}, "/folder", ""},
		{"OBS's stream key",
		 "text_gdiplus",
		 {{"file", "<REPLACE|ME>/../../../../basic/profiles/P/service.json"}},
		 "/file",
		 ""},
		{"another theme", "image_source", {{"file", "<REPLACE|ME>/../My Theme (1)/a.png"}}, "/file", ""},
		{"backslashes, one name here",
		 "image_source",
		 {{"file", "<REPLACE|ME>\\..\\..\\config.json"}},
		 "/file",
		 ""},
		{"percent escapes",
		 "browser_source",
		 {{"local_file", "<REPLACE|ME>/%2e%2e/%2e%2e/config.json"}},
		 "/local_file",
		 ""},
		{"a file address of the theme",
		 "browser_source",
		 {{"url", "file://<REPLACE|ME>/frame.html"}},
		 "/url",
		 "file://" + folder + "/frame.html"},
		{"file:/// and the theme",
		 "browser_source",
		 {{"url", "file:///<REPLACE|ME>/frame.html"}},
		 "/url",
		 "file:///" + folder + "/frame.html"},
		{"a file address out of the theme",
		 "browser_source",
		 {{"url", "file://<REPLACE|ME>/../../config.json"}},
		 "/url",
		 ""},
		{"file:/// elsewhere", "browser_source", {{"url", "file:///etc/passwd"}}, "/url", ""},
		{"a file address in any setting", "vendor_source", {{"page", "file:///proc/self/environ"}}, "/page", ""},
		{"an absolute path elsewhere", "image_source", {{"file", "/etc/passwd"}}, "/file", ""},
		{"a Windows drive path", "image_source", {{"file", "C:\\Users\\Public\\a.png"}}, "/file", ""},
		{"a relative path: beside OBS's working folder",
		 "image_source",
		 {{"file", "images/a.png"}},
		 "/file",
		 ""},
		{"a placeholder that is no root", "image_source", {{"file", "x<REPLACE|ME>/a.png"}}, "/file", ""},
		{"the theme's folder in any setting", "vendor_source", {{"where", "<REPLACE|ME>/../x"}}, "/where", ""},
		{"nested", "vendor_source", {{"more", {{"image_path", "/etc/hostname"}}}}, "/more/image_path", ""},
		{"an address in a file setting",
		 "image_source",
		 {{"file", "https://cdn.example/a.png"}},
		 "/file",
		 "https://cdn.example/a.png"},
		{"an empty file setting", "image_source", {{"file", ""}}, "/file", ""},
		{"a text's text", "text_ft2_source_v2", {{"text", "/etc/passwd"}}, "/text", "/etc/passwd"},
		{"a text with slashes", "text_gdiplus_v3", {{"text", "/ NOW PLAYING /"}}, "/text", "/ NOW PLAYING /"},
		{"a text naming the folder", "text_ft2_source_v2", {{"text", "<REPLACE|ME>|x"}}, "/text", folder + "|x"},
		{"shader code", "shader_filter", {{"shader_text", "// glow\n"}}, "/shader_text", "// glow\n"},
		{"a device", "v4l2_input", {{"device_id", "/dev/video0"}}, "/device_id", "/dev/video0"},
		{"css naming a file",
		 "browser_source",
		 {{"css", "a { b: url('<REPLACE|ME>/a.png') }"}},
		 "/css",
		 "a { b: url('" + folder + "/a.png') }"},
		{"a slide show's files elsewhere",
		 "slideshow",
		 {{"files", {{{"value", "/etc/passwd"}, {"hidden", false}}, {{"value", "https://cdn.example/a.png"}}}}},
		 "/files",
		 json({{{"value", ""}, {"hidden", false}}, {{"value", "https://cdn.example/a.png"}}}).dump()},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		collection_rewrite report;
		const json source = {{"name", "Source"}, {"id", c.id}, {"settings", c.settings}};
		const json out =
			rewritten({{"sources", {source}}}, "Theme", nullptr, &report)["sources"][0]["settings"];
		const json::json_pointer where(c.setting);
		const json &value = out.at(where);
		EXPECT_EQ(value.is_string() ? value.get<std::string>() : value.dump(), c.expected);
		// Named in the log when something was emptied.
		const json &written = c.settings.at(where);
		const bool emptied = value.is_string()
					     ? value.get<std::string>().empty() && !written.get<std::string>().empty()
					     : value != written;
		EXPECT_EQ(report.outside_paths, emptied ? std::vector<std::string>{"Source: " + c.setting.substr(1)}
							: std::vector<std::string>{});
	}
}

// The same on Windows, where the theme's folder has a drive and either separator separates.
TEST_F(Import, WindowsPathsLeadingOutOfTheThemeFolderAreEmptied)
{
	const std::string theme = "C:\\Users\\A\\AppData\\Roaming\\obs-studio\\plugin_config\\vexra\\themes\\T";
	struct {
		std::string written;
		std::string expected;
	} cases[] = {
		{"<REPLACE|ME>\\images\\a.png", theme + "\\images\\a.png"},
		{"<REPLACE|ME>/images/a.png", theme + "/images/a.png"},
		{"<REPLACE|ME>\\images/..\\a.png", theme + "\\images/..\\a.png"},
		{"<REPLACE|ME>\\..\\..\\config.json", ""},
		{"<REPLACE|ME>/../../config.json", ""},
		{"<REPLACE|ME>\\a.png.", ""},
		{"<REPLACE|ME>\\%2e%2e\\x", ""},
		{"D:\\a.png", ""},
		{"\\\\server\\share\\a.png", ""},
		{"\\a.png", ""},
		{"file:///C:/Users/A/AppData/Roaming/obs-studio/plugin_config/vexra/themes/T/a.png",
		 "file:///C:/Users/A/AppData/Roaming/obs-studio/plugin_config/vexra/themes/T/a.png"},
		{"file:///D:/a.png", ""},
	};
	for (auto &c : cases) {
		OBSDataAutoRelease data = obs_data_create_from_json(
			json({{"sources",
			       {{{"name", "Logo"}, {"id", "image_source"}, {"settings", {{"file", c.written}}}}}}})
				.dump()
				.c_str());
		placeholder_values values{theme, "token", token_scope(service_domain), path_style::windows};
		const auto report = rewrite_collection(data, "Theme", values);
		const json out = json::parse(obs_data_get_json(data));
		EXPECT_EQ(out["sources"][0]["settings"]["file"], c.expected) << c.written;
		EXPECT_EQ(report.outside_paths.size(), c.expected.empty() ? 1u : 0u) << c.written;
	}
}

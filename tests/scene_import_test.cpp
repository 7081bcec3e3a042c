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
	// the sources that kept a token placeholder.
	json rewritten(const json &collection, const std::string &name = "Theme",
		       std::vector<std::string> *kept = nullptr)
	{
		OBSDataAutoRelease data = obs_data_create_from_json(collection.dump().c_str());
		auto left = rewrite_collection(
			data, name, {folder, vexra::service::get_machine_token(), token_scope(service_domain)});
		if (kept)
			*kept = left;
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
	json collection = {{"sources", {{{"id", "ffmpeg_source"}, {"name", "Media"}, {"settings", settings}}}}};

	std::vector<std::string> kept;
	json out = rewritten(collection, "Theme", &kept);
	EXPECT_EQ(kept, std::vector<std::string>{"Media"});
	const json &result = out["sources"][0]["settings"];
	std::vector<std::string> left;
	leftover_placeholders(result, "settings", left);
	std::vector<std::string> expected_left = {"settings/nested/inner/a"};
	for (int i = 0; i < 40; ++i)
		expected_left.push_back("settings/elsewhere" + std::to_string(i));
	std::sort(left.begin(), left.end());
	std::sort(expected_left.begin(), expected_left.end());
	EXPECT_EQ(left, expected_left) << "only the token placeholders that would not reach the service";
	EXPECT_EQ(result.size(), settings.size()) << "no item lost or added";
	for (int i = 0; i < 40; ++i) {
		const std::string n = std::to_string(i);
		EXPECT_EQ(result["file" + n], folder + "/media/" + n + ".webm");
		EXPECT_EQ(result["url" + n],
			  "https://www.example.localhost/obs/x?token=" + std::string(stored_token) + "&n=" + n);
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

// Where a theme's token placeholder is filled in: in an address of the service, and anywhere in the
// plug-in's own sources, whose pages are the service's. The theme folder is filled in everywhere.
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
		{"nested object, elsewhere",
		 {{"id", "browser_source"}, {"settings", {{"more", {{"deeper", {{"token", "<machine-token>"}}}}}}}},
		 "/settings/more/deeper/token",
		 false},
		{"nested object, the service",
		 {{"id", "browser_source"}, {"settings", {{"more", {{"deeper", settings_with}}}}}},
		 "/settings/more/deeper/url",
		 true},
		{"filter of a filter, elsewhere",
		 {{"id", "image_source"},
		  {"filters",
		   {{{"id", "mask_filter"},
		     {"filters", {{{"id", "shader_filter"}, {"settings", {{"code", "<machine-token>"}}}}}}}}}},
		 "/filters/0/filters/0/settings/code",
		 false},
		{"filter of a filter, the service",
		 {{"id", "image_source"},
		  {"filters",
		   {{{"id", "mask_filter"}, {"filters", {{{"id", "shader_filter"}, {"settings", settings_with}}}}}}}},
		 "/filters/0/filters/0/settings/url",
		 true},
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
	kept = rewrite_collection(data, "Theme", {odd_folder, "<REPLACE|ME>", token_scope(service_domain)});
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

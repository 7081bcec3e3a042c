// Naming and filling in a theme's scene collection, through the plug-in's import helpers.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <obs.hpp>

#include "obs_host.hpp"
#include "support/linked_plugin.hpp"
#include "service/machine_token.hpp"
#include "theme/install_paths.hpp"
#include "theme/scene_import.hpp"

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

	json rewritten(const json &collection, const std::string &name = "Theme")
	{
		OBSDataAutoRelease data = obs_data_create_from_json(collection.dump().c_str());
		rewrite_collection(data, name, folder, vexra::service::get_machine_token());
		return json::parse(obs_data_get_json(data));
	}

	temporary_root root;
	obs_host host{options_for(root)};
	linked_plugin plugin;
	const std::string folder = "/themes/My Theme";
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

TEST_F(Import, FillsBothPlaceholdersInSettingsOnly)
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
	EXPECT_EQ(settings["both"], folder + "|" + stored_token + "|" + folder);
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
	json filter = {{"name", "outer"}, {"settings", {{"key", "<machine-token>"}}}, {"filters", {filter_of_filter}}};
	json collection = {
		{"groups", {{{"settings", {{"g", "<REPLACE|ME>"}}}}}},
		{"sources", {{{"settings", {{"s", "<REPLACE|ME>"}}}, {"filters", {filter}}}}},
		{"transitions", {{{"settings", {{"t", "<machine-token>"}}}}}},
	};
	json out = rewritten(collection, "T (2)");
	EXPECT_EQ(out["groups"][0]["settings"]["g"], folder);
	EXPECT_EQ(out["sources"][0]["settings"]["s"], folder);
	EXPECT_EQ(out["sources"][0]["filters"][0]["settings"]["key"], stored_token);
	EXPECT_EQ(out["sources"][0]["filters"][0]["filters"][0]["settings"]["mask"], folder + "/mask.png");
	EXPECT_EQ(out["transitions"][0]["settings"]["t"], stored_token);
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
		settings["plain" + n] = "unchanged " + n;
		settings["number" + n] = i;
		nested["path" + n] = "<REPLACE|ME>/n/" + n;
	}
	nested["inner"] = {{"a", "<machine-token>"}, {"b", "<REPLACE|ME>"}, {"c", "<REPLACE|ME>/c"}};
	settings["nested"] = nested;
	json collection = {{"sources", {{{"id", "ffmpeg_source"}, {"settings", settings}}}}};

	json out = rewritten(collection);
	const json &result = out["sources"][0]["settings"];
	std::vector<std::string> left;
	leftover_placeholders(result, "settings", left);
	EXPECT_TRUE(left.empty()) << left.size() << " placeholders left, the first at " << left.front();
	EXPECT_EQ(result.size(), settings.size()) << "no item lost or added";
	for (int i = 0; i < 40; ++i) {
		const std::string n = std::to_string(i);
		EXPECT_EQ(result["file" + n], folder + "/media/" + n + ".webm");
		EXPECT_EQ(result["url" + n],
			  "https://www.example.localhost/obs/x?token=" + std::string(stored_token) + "&n=" + n);
		EXPECT_EQ(result["plain" + n], "unchanged " + n);
		EXPECT_EQ(result["number" + n], i);
		EXPECT_EQ(result["nested"]["path" + n], folder + "/n/" + n);
	}
	EXPECT_EQ(result["nested"]["inner"]["a"], stored_token);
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

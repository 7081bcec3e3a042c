// The plug-in's theme folders and the scene collections that use them, through the plug-in's own code:
// which collection uses which theme, what a removal takes and leaves, and the worker that does both.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <obs.hpp>

#include "frontend.hpp"
#include "log_capture.hpp"
#include "support/bound_folder.hpp"
#include "support/locked_folder.hpp"
#include "obs_host.hpp"
#include "scene_collections.hpp"
#include "support/linked_plugin.hpp"
#include "support/small_disk.hpp"
#include "theme/installed_themes.hpp"
#include "theme/theme_survey.hpp"
#include "theme/theme_workers.hpp"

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

std::string read_file(const fs::path &path)
{
	std::ifstream file(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_file(const fs::path &path, const std::string &content)
{
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary) << content;
}

// Every file below `folder` (links as links) with its contents, relative to it.
std::map<std::string, std::string> tree_of(const fs::path &folder)
{
	std::map<std::string, std::string> found;
	if (!fs::exists(folder))
		return found;
	for (auto &entry : fs::recursive_directory_iterator(folder)) {
		const std::string relative = utf8(fs::relative(entry.path(), folder));
		if (entry.is_symlink())
			found[relative] = "-> " + utf8(fs::read_symlink(entry.path()));
		else if (entry.is_regular_file())
			found[relative] = read_file(entry.path());
		else
			found[relative + "/"] = "";
	}
	return found;
}

std::vector<std::string> user_names(const std::vector<collection_user> &users)
{
	std::vector<std::string> names;
	for (const auto &user : users)
		names.push_back(user.name);
	return names;
}

// libobs with the host's front-end and the plug-in's code, in a configuration folder of its own.
class InstalledThemes : public ::testing::Test {
protected:
	void start()
	{
		obs_host::write_plugin_config(root, config_with_token());
		host_options options;
		options.root = root;
		options.load_plugin = false;
		options.load_browser = false;
		host = std::make_unique<obs_host>(options);
		plugin = std::make_unique<linked_plugin>();
		log_capture::instance().clear();
	}

	void TearDown() override
	{
		plugin.reset();
		host.reset();
	}

	fs::path themes() const { return root.path() / "obs-studio" / "plugin_config" / "vexra" / "themes"; }
	fs::path installing() const { return themes().parent_path() / ".installing"; }
	fs::path scenes() const { return root.path() / "obs-studio" / "basic" / "scenes"; }
	fs::path outside() const { return root.path() / "outside"; }
	std::string in_theme(const std::string &theme, const std::string &file) const
	{
		return utf8(themes() / theme / file);
	}

	void make_theme(const std::string &name, const std::map<std::string, size_t> &files)
	{
		fs::create_directories(themes() / fs::u8path(name));
		for (const auto &[file, size] : files)
			write_file(themes() / fs::u8path(name) / fs::u8path(file), std::string(size, 'x'));
	}

	// A collection file as OBS writes one, with one image source per path.
	void write_collection(const std::string &file, const std::string &name, const std::vector<std::string> &paths)
	{
		json sources = json::array();
		for (size_t i = 0; i < paths.size(); ++i)
			sources.push_back({{"id", "image_source"},
					   {"name", name + " image " + std::to_string(i)},
					   {"settings", {{"file", paths[i]}}}});
		write_file(scenes() / fs::u8path(file), json{{"name", name}, {"sources", sources}}.dump(4));
	}

	theme_places places() const { return {themes(), installing()}; }

	std::vector<installed_theme> surveyed()
	{
		std::string failure;
		auto found = list_installed_themes(themes(), failure);
		EXPECT_EQ(failure, "");
		EXPECT_TRUE(survey_themes(found, frontend_collections_now(), {}));
		return found;
	}

	std::vector<std::string> listed_names()
	{
		std::string failure;
		std::vector<std::string> names;
		for (const auto &theme : list_installed_themes(themes(), failure))
			names.push_back(theme.name);
		return names;
	}

	std::vector<std::string> removal_leftovers()
	{
		std::vector<std::string> found;
		if (fs::exists(installing()))
			for (auto &entry : fs::directory_iterator(installing()))
				found.push_back(utf8(entry.path().filename()));
		return found;
	}

	// The world of the table: themes used in every way a collection can use one, and not at all.
	void make_world()
	{
		make_theme("Neon Night", {{"logo.png", 1000}, {"images/frame.png", 500}});
		make_theme("Neon Night (1)", {{"x.png", 200}});
		make_theme("Retro", {{"r.png", 300}});
		make_theme("Linked", {{"own.png", 100}});
		write_file(outside() / "big.bin", std::string(5000, 'o'));
		fs::create_directory_symlink(outside(), themes() / "Linked" / "outside");
		make_theme("Shared Pack", {{"index.html", 50}});
		make_theme("Salvage", {{"d.png", 70}});
		make_theme("Orphan", {{"o.png", 10}});
		make_theme("Fresh", {{"f.png", 20}});
		// Not themes: a hidden folder, a file, a link to a folder elsewhere.
		make_theme(".cache", {{"c", 1}});
		write_file(themes() / "notes.txt", "n");
		fs::create_directory_symlink(outside(), themes() / "Elsewhere");

		write_collection("Live.json", "Live", {in_theme("Neon Night", "logo.png")});
		// As OBS writes paths on Windows, in other cases; and as a file address.
		write_collection(
			"Other.json", "Other",
			{"C:\\Users\\Streamer\\AppData\\Roaming\\obs-studio\\plugin_config\\VEXRA\\Themes\\RETRO\\r.png"});
		write_collection("Prefix.json", "Prefix", {in_theme("Neon Night (1)", "x.png")});
		write_collection("A.json", "A", {in_theme("Shared Pack", "index.html")});
		write_collection("B.json", "B", {"file://" + utf8(themes()) + "/Shared%20Pack/index.html"});
		write_collection("Lookalike.json", "Lookalike",
				 {in_theme("Orphanage", "o.png"), utf8(themes() / "Orphan.png"),
				  in_theme("Fresh.old", "f.png")});
		// Cut off in the middle, as a full disk leaves a file.
		const std::string whole =
			json{{"name", "Broken"},
			     {"sources",
			      {{{"id", "image_source"}, {"settings", {{"file", in_theme("Salvage", "d.png")}}}},
			       {{"id", "image_source"}, {"settings", {{"file", "/x"}}}}}}}
				.dump(4);
		write_file(scenes() / "Broken.json", whole.substr(0, whole.find("/x")));
	}

	// The current collection as OBS holds it: also a path added since it was last written.
	void use_live_collection()
	{
		ASSERT_TRUE(host->front().collections().set_current("Live"));
		OBSSourceAutoRelease image = obs_get_source_by_name("Live image 0");
		ASSERT_NE(image, nullptr);
		OBSDataAutoRelease settings = obs_data_create();
		obs_data_set_string(settings, "file2", in_theme("Fresh", "f.png").c_str());
		obs_source_update(image, settings);
	}

	temporary_root root;
	std::unique_ptr<obs_host> host;
	std::unique_ptr<linked_plugin> plugin;
};

struct usage_case {
	const char *theme;
	std::vector<std::string> users;
	uint64_t size;
};
} // namespace

TEST_F(InstalledThemes, TellsWhichCollectionsUseEachTheme)
{
	make_world();
	start();
	use_live_collection();

	const usage_case cases[] = {
		{"Fresh", {"Live"}, 20},        // only by what OBS holds now, not yet written
		{"Linked", {}, 100},            // a link inside to a folder elsewhere: neither counted nor followed
		{"Neon Night", {"Live"}, 1500}, // by the current collection
		{"Neon Night (1)", {"Prefix"}, 200}, // "Neon Night" is only the beginning of its name
		{"Orphan", {}, 10},                  // by none: only names that begin the same
		{"Retro", {"Other"}, 300},           // another case, the other separator
		{"Salvage", {"Broken"}, 70},         // by a damaged file, for what it still holds
		{"Shared Pack", {"A", "B"}, 50},     // two collections, one by a file address
	};
	const auto themes = surveyed();
	std::vector<std::string> names;
	for (const auto &theme : themes)
		names.push_back(theme.name);
	std::vector<std::string> expected_names;
	for (const auto &c : cases)
		expected_names.push_back(c.theme);
	ASSERT_EQ(names, expected_names);
	for (size_t i = 0; i < themes.size(); ++i) {
		SCOPED_TRACE(cases[i].theme);
		EXPECT_TRUE(themes[i].surveyed);
		EXPECT_EQ(user_names(themes[i].users), cases[i].users);
		EXPECT_EQ(themes[i].size, cases[i].size);
		EXPECT_EQ(themes[i].unused(), cases[i].users.empty());
		EXPECT_TRUE(themes[i].installed.isValid());
	}
	EXPECT_TRUE(log_capture::instance().contains("The scene collection file '" + utf8(scenes() / "Broken.json") +
						     "' is damaged"));
}

// A path counts for the theme it leads to once its "." and ".." are worked out, and where the system walks
// through every name as written (Linux), for each theme whose folder it passes through: removing that one
// would break it. Windows works out the dots first. An escaped ".." counts as written too: there it may be a
// folder of that name.
TEST_F(InstalledThemes, APathUsesTheThemesItLeadsToAndPassesThrough)
{
	for (const char *theme : {"Neon", "Base", "Other"})
		make_theme(theme, {{"x.png", 1}});
	const std::string folder = utf8(themes());
	const std::string windows = "C:\\Users\\S\\AppData\\Roaming\\obs-studio\\plugin_config\\vexra\\themes";
	const struct {
		const char *collection;
		std::string text;
		std::set<std::string> leads_to, passes_through;
	} cases[] = {
		{"Through", folder + "/Neon/../Base/logo.png", {"Base"}, {"Neon"}},
		{"Dot", folder + "/Neon/./x.png", {"Neon"}, {}},
		{"Back and forth", folder + "/Other/sub/../../Neon/y.png", {"Neon"}, {"Other"}},
		{"Up and down again", folder + "/Other/a/../../../themes/Other/z.png", {"Other"}, {}},
		{"The themes folder", folder + "/Base/..", {}, {"Base"}},
		{"Out of them", folder + "/Neon/../../config.json", {}, {"Neon"}},
		{"Windows", windows + "\\Other\\..\\Base\\b.png", {"Base"}, {"Other"}},
		{"Doubled", folder + "//Neon//.//x.png", {"Neon"}, {}},
		{"Escaped dots", "file://" + folder + "/Neon/%2e%2e/Base/x.png", {"Base", "Neon"}, {}},
	};
	for (const auto &c : cases)
		write_collection(std::string(c.collection) + ".json", c.collection, {c.text});
	start();

	for (const auto &theme : surveyed()) {
		std::set<std::string> expected;
		for (const auto &c : cases) {
#ifdef _WIN32
			const bool uses = c.leads_to.count(theme.name) > 0;
#else
			const bool uses = c.leads_to.count(theme.name) > 0 || c.passes_through.count(theme.name) > 0;
#endif
			if (uses)
				expected.insert(c.collection);
		}
		const auto users = user_names(theme.users);
		EXPECT_EQ(std::set<std::string>(users.begin(), users.end()), expected) << theme.name;
	}
}

// OBS loads a damaged collection from its backup: what the backup names counts too.
TEST_F(InstalledThemes, ADamagedCollectionUsesWhatItsBackupNames)
{
	make_theme("Kept", {{"k.png", 1}});
	make_theme("Free", {{"f.png", 1}});
	write_file(scenes() / "Damaged.json", "{\"name\": \"Damaged\", \"sources\": [");
	write_collection("Damaged.json.bak", "Damaged", {in_theme("Kept", "k.png")});
	start();

	const auto themes = surveyed();
	ASSERT_EQ(themes.size(), 2u);
	EXPECT_EQ(user_names(themes[0].users), std::vector<std::string>{});
	EXPECT_EQ(user_names(themes[1].users), std::vector<std::string>{"Damaged"});
}

// A path is judged by where it leads, as an installation judges it: "." and ".." worked out, with either
// separator, as written and percent-decoded.
TEST_F(InstalledThemes, APathUsesTheThemeItLeadsTo)
{
	make_theme("Base", {{"b.png", 1}});
	make_theme("Free", {{"f.png", 1}});
	make_theme("Neon", {{"n.png", 1}});
	make_theme("Retro", {{"r.png", 1}});
	write_collection("Detour.json", "Detour", {in_theme("Gone", "../Base/./b.png")});
	write_collection(
		"Windows.json", "Windows",
		{"C:\\Users\\S\\AppData\\Roaming\\obs-studio\\plugin_config\\vexra\\themes\\Gone\\..\\Neon\\n.png"});
	write_collection("Address.json", "Address", {"file://" + utf8(themes()) + "/Gone/%2e%2e/Retro/r.png"});
	start();

	const auto themes = surveyed();
	ASSERT_EQ(themes.size(), 4u);
	EXPECT_EQ(user_names(themes[0].users), std::vector<std::string>{"Detour"});
	EXPECT_EQ(user_names(themes[1].users), std::vector<std::string>{});
	EXPECT_EQ(user_names(themes[2].users), std::vector<std::string>{"Windows"});
	EXPECT_EQ(user_names(themes[3].users), std::vector<std::string>{"Address"});
}

TEST_F(InstalledThemes, RemovesOnlyAThemeNoCollectionUsesAndThatWhole)
{
	make_world();
	start();
	use_live_collection();
	const auto themes_before = tree_of(themes());
	const auto scenes_before = tree_of(scenes());
	const auto outside_before = tree_of(outside());

	for (const char *used : {"Neon Night", "Fresh", "Shared Pack", "Salvage", "Neon Night (1)"}) {
		SCOPED_TRACE(used);
		const auto removal = remove_installed_theme(places(), used, frontend_collections_now(), {});
		EXPECT_EQ(removal.result, theme_removal::outcome::in_use);
		EXPECT_FALSE(removal.users.empty());
		EXPECT_FALSE(removal.moved_out);
	}
	EXPECT_EQ(tree_of(themes()), themes_before);

	for (const char *unused : {"Orphan", "Linked"}) {
		SCOPED_TRACE(unused);
		const auto removal = remove_installed_theme(places(), unused, frontend_collections_now(), {});
		EXPECT_EQ(removal.result, theme_removal::outcome::removed);
		EXPECT_FALSE(fs::exists(fs::symlink_status(themes() / unused)));
	}
	auto expected = themes_before;
	for (auto it = expected.begin(); it != expected.end();)
		it = it->first.rfind("Orphan/", 0) == 0 || it->first.rfind("Linked/", 0) == 0 ? expected.erase(it)
											      : std::next(it);
	EXPECT_EQ(tree_of(themes()), expected);
	EXPECT_EQ(tree_of(scenes()), scenes_before);
	EXPECT_EQ(tree_of(outside()), outside_before);
	EXPECT_EQ(removal_leftovers(), std::vector<std::string>{});
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Removed Theme 'Orphan' (10 B)."));

	// Not a theme of the list: nothing happens.
	for (const char *other : {"Orphan", "Elsewhere", ".cache", "notes.txt", "../outside", ""}) {
		SCOPED_TRACE(other);
		EXPECT_EQ(remove_installed_theme(places(), other, frontend_collections_now(), {}).result,
			  theme_removal::outcome::missing);
	}
	EXPECT_EQ(tree_of(outside()), outside_before);
	EXPECT_TRUE(fs::exists(themes() / ".cache" / "c"));
	EXPECT_TRUE(fs::exists(themes() / "notes.txt"));
}

// What the dialog showed may be old: the collections are looked at again when the user removes.
TEST_F(InstalledThemes, LooksAgainAtTheMomentOfRemoval)
{
	make_theme("Spare", {{"s.png", 5}});
	start();
	ASSERT_TRUE(surveyed().front().unused());
	const frontend_collections taken_before = frontend_collections_now();

	write_collection("Late.json", "Late", {in_theme("Spare", "s.png")});
	auto removal = remove_installed_theme(places(), "Spare", taken_before, {});
	EXPECT_EQ(removal.result, theme_removal::outcome::in_use);
	EXPECT_EQ(user_names(removal.users), std::vector<std::string>{"Late"});

	fs::remove(scenes() / "Late.json");
	frontend_collections holding = frontend_collections_now();
	holding.current_texts.push_back(in_theme("Spare", "s.png"));
	removal = remove_installed_theme(places(), "Spare", holding, {});
	EXPECT_EQ(removal.result, theme_removal::outcome::in_use);
	EXPECT_EQ(user_names(removal.users), std::vector<std::string>{holding.current});
	EXPECT_TRUE(fs::exists(themes() / "Spare" / "s.png"));
}

// A file that cannot be removed part way: the theme is out of the list at once, the rest of it goes, the
// file is named, and a later survey finishes the job once it can.
TEST_F(InstalledThemes, AFileThatCannotGoIsNamedAndTheRestWaitsForTheNextSurvey)
{
	make_theme("Stuck", {{"a.png", 10}, {"locked/c.png", 20}, {"z.png", 30}});
	make_theme("Other", {{"o.png", 1}});
	start();
	const auto other_before = tree_of(themes() / "Other");
	const auto scenes_before = tree_of(scenes());
	auto locked = std::make_unique<locked_folder>(themes() / "Stuck" / "locked");
	if (!locked->made())
		GTEST_SKIP() << "this file system cannot make a file that cannot be removed";

	const auto removal = remove_installed_theme(places(), "Stuck", frontend_collections_now(), {});
	EXPECT_EQ(removal.result, theme_removal::outcome::failed);
	EXPECT_TRUE(removal.moved_out);
	EXPECT_EQ(removal.file.filename(), "c.png");
	EXPECT_EQ(removal.file.parent_path().filename(), "locked");
	EXPECT_EQ(removal.reason, geteuid() == 0 ? "Operation not permitted" : "Permission denied");
	EXPECT_EQ(listed_names(), std::vector<std::string>{"Other"});
	const fs::path left = removal.file.parent_path().parent_path();
	EXPECT_EQ(tree_of(left),
		  (std::map<std::string, std::string>{{"locked/", ""}, {"locked/c.png", std::string(20, 'x')}}));
	EXPECT_EQ(tree_of(themes() / "Other"), other_before);
	EXPECT_EQ(tree_of(scenes()), scenes_before);
	EXPECT_TRUE(
		log_capture::instance().contains("Removing Theme 'Stuck': cannot remove '" + utf8(removal.file) + "'"));

	auto result = survey_installed_themes(places(), frontend_collections_now(), {});
	ASSERT_EQ(result.unfinished.size(), 1u);
	EXPECT_EQ(result.unfinished.front().theme, "Stuck");
	EXPECT_EQ(result.unfinished.front().file, removal.file);
	ASSERT_EQ(result.themes.size(), 1u);

	locked.reset();
	result = survey_installed_themes(places(), frontend_collections_now(), {});
	EXPECT_TRUE(result.unfinished.empty());
	EXPECT_EQ(removal_leftovers(), std::vector<std::string>{});
	EXPECT_TRUE(
		log_capture::instance().contains("Finished removing Theme 'Stuck', which an earlier removal left."));
}

// What is mounted inside a theme is not the theme's: another file system, a folder of the same file system
// bound there and a file bound over one of the theme's are neither entered nor removed, and are named, as
// `rm --one-file-system` leaves them; the rest of the theme goes. Once they are unmounted, a later survey
// finishes the removal.
TEST_F(InstalledThemes, ARemovalNeverCrossesAMountPoint)
{
	make_theme("Mounted", {{"a.png", 10}, {"deep/b.png", 20}});
	write_file(outside() / "shared" / "keep.png", "shared");
	write_file(outside() / "note.txt", "note");
	const fs::path theme = themes() / "Mounted";
	auto disk = std::make_unique<small_disk>(theme / "deep" / "disk", 1 << 20);
	if (!disk->mounted())
		GTEST_SKIP() << "mounting is not permitted here: " << disk->reason();
	write_file(theme / "deep" / "disk" / "on-disk.png", "disk");
	auto shared = std::make_unique<bound_folder>(outside() / "shared", theme / "shared");
	auto note = std::make_unique<bound_folder>(outside() / "note.txt", theme / "note.txt");
	ASSERT_TRUE(shared->mounted()) << shared->reason();
	ASSERT_TRUE(note->mounted()) << note->reason();
	start();
	const auto outside_before = tree_of(outside());

	const auto removal = remove_installed_theme(places(), "Mounted", frontend_collections_now(), {});
	EXPECT_EQ(removal.result, theme_removal::outcome::failed);
	EXPECT_TRUE(removal.moved_out);
	EXPECT_EQ(removal.reason, "Device or resource busy");
	EXPECT_EQ(listed_names(), std::vector<std::string>{});
	ASSERT_EQ(removal_leftovers().size(), 1u);
	const fs::path left = installing() / removal_leftovers().front() / "Mounted";
	disk->moved_to(left / "deep" / "disk");
	shared->moved_to(left / "shared");
	note->moved_to(left / "note.txt");
	EXPECT_EQ(tree_of(outside()), outside_before);
	EXPECT_EQ(tree_of(left), (std::map<std::string, std::string>{{"deep/", ""},
								     {"deep/disk/", ""},
								     {"deep/disk/on-disk.png", "disk"},
								     {"note.txt", "note"},
								     {"shared/", ""},
								     {"shared/keep.png", "shared"}}));
	for (const char *mount_point : {"deep/disk", "shared", "note.txt"})
		EXPECT_TRUE(log_capture::instance().contains("Removing Theme 'Mounted': cannot remove '" +
							     utf8(left / mount_point) + "': Device or resource busy"))
			<< mount_point;
	auto result = survey_installed_themes(places(), frontend_collections_now(), {});
	ASSERT_EQ(result.unfinished.size(), 1u);
	EXPECT_EQ(result.unfinished.front().theme, "Mounted");

	disk.reset();
	shared.reset();
	note.reset();
	result = survey_installed_themes(places(), frontend_collections_now(), {});
	EXPECT_TRUE(result.unfinished.empty());
	EXPECT_EQ(removal_leftovers(), std::vector<std::string>{});
	EXPECT_EQ(tree_of(outside()), outside_before);
}

// A folder that cannot be moved out (on Windows: a file in it is open) is left whole, and still a theme.
TEST_F(InstalledThemes, AFolderThatCannotBeMovedStaysWhole)
{
	make_theme("Pinned", {{"p.png", 10}});
	start();
	const auto before = tree_of(themes());
	locked_folder pinned(themes() / "Pinned");
	if (!pinned.made())
		GTEST_SKIP() << "this file system cannot make a folder that cannot be moved";

	const auto removal = remove_installed_theme(places(), "Pinned", frontend_collections_now(), {});
	pinned.release();
	EXPECT_EQ(removal.result, theme_removal::outcome::failed);
	EXPECT_FALSE(removal.moved_out);
	EXPECT_EQ(removal.file, themes() / "Pinned");
	EXPECT_EQ(tree_of(themes()), before);
	EXPECT_EQ(removal_leftovers(), std::vector<std::string>{});
}

// A full disk is why a user removes themes: the removal needs no room of its own.
TEST_F(InstalledThemes, RemovesAThemeFromAFullDisk)
{
	small_disk disk(themes().parent_path(), 1 << 20, "nr_inodes=32");
	if (!disk.mounted())
		GTEST_SKIP() << disk.reason();
	make_theme("Full", {{"a.png", 1000}, {"images/b.png", 2000}});
	fs::create_directories(installing());
	start();
	std::error_code error;
	for (int i = 0; !error && i < 100; ++i)
		fs::create_directory(themes().parent_path() / ("filler" + std::to_string(i)), error);
	ASSERT_EQ(error, std::errc::no_space_on_device);

	const auto removal = remove_installed_theme(places(), "Full", frontend_collections_now(), {});
	EXPECT_EQ(removal.result, theme_removal::outcome::removed) << removal.reason;
	EXPECT_EQ(removal.freed, 3000u);
	EXPECT_FALSE(fs::exists(themes() / "Full"));
	EXPECT_EQ(removal_leftovers(), std::vector<std::string>{});
}

// Asked to stop, the work ends at the next entry.
TEST_F(InstalledThemes, StopsAtOnceWhenAsked)
{
	std::map<std::string, size_t> files;
	for (int i = 0; i < 500; ++i)
		files["f" + std::to_string(i)] = 1;
	make_theme("Many", files);
	start();

	int asked = 0;
	const stop_request stop_after_ten = [&asked] { return ++asked > 10; };
	const auto result = survey_installed_themes(places(), frontend_collections_now(), stop_after_ten);
	EXPECT_TRUE(result.stopped);
	EXPECT_EQ(asked, 11);

	asked = 0;
	const auto removal = remove_installed_theme(places(), "Many", frontend_collections_now(), stop_after_ten);
	EXPECT_EQ(removal.result, theme_removal::outcome::stopped);
	EXPECT_EQ(asked, 11);
	EXPECT_EQ(tree_of(themes() / "Many").size(), 500u);
}

// A removal under way when OBS exits: asked to stop, it ends within the entry it is at, what is left stays in
// the hidden folder, and the next survey deletes it.
TEST_F(InstalledThemes, AtExitARemovalStopsAndTheNextSurveyFinishesIt)
{
	std::map<std::string, size_t> files;
	for (int i = 0; i < 20000; ++i)
		files["clips " + std::to_string(i / 500) + "/frame" + std::to_string(i) + ".png"] = 0;
	make_theme("Many", files);
	make_theme("Kept", {{"k.png", 1}});
	start();

	theme_workers workers;
	auto *survey = new theme_survey(places(), frontend_collections_now(), "Many", false);
	workers.adopt(survey);
	survey->start();
	// Out of the themes folder with one rename, then deleted file by file.
	ASSERT_TRUE(host->wait_for([&] { return !fs::exists(themes() / "Many"); }, 30000));
	const auto asked = std::chrono::steady_clock::now();
	EXPECT_TRUE(workers.stop(theme_workers::exit_wait));
	EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << "stopped within an entry";
	EXPECT_EQ(workers.running(), 0u);
	ASSERT_EQ(removal_leftovers().size(), 1u) << "the rest waits in the hidden folder";
	EXPECT_FALSE(tree_of(installing()).empty());
	EXPECT_EQ(listed_names(), std::vector<std::string>{"Kept"});

	const auto result = survey_installed_themes(places(), frontend_collections_now(), {});
	EXPECT_TRUE(result.unfinished.empty());
	EXPECT_EQ(removal_leftovers(), std::vector<std::string>{});
	EXPECT_TRUE(log_capture::instance().contains("Finished removing Theme 'Many', which an earlier removal left."));
}

// The folder of an installation that did not end leaves the themes folder at once and is deleted on a worker.
// One that is gone already is nothing to do; one that cannot be moved stays, and the log says why.
TEST_F(InstalledThemes, AnUnusedThemeFolderLeavesAtOnceAndIsDeletedOnAWorker)
{
	make_theme("Unfinished", {{"a.png", 10}, {"images/b.png", 20}});
	make_theme("Pinned", {{"p.png", 1}});
	start();
	theme_workers workers;

	workers.remove_theme_folder(themes() / "Unfinished");
	EXPECT_EQ(listed_names(), std::vector<std::string>{"Pinned"}) << "no theme from the call's return on";
	ASSERT_TRUE(host->wait_for([&] { return workers.running() == 0; }));
	EXPECT_EQ(removal_leftovers(), std::vector<std::string>{});

	workers.remove_theme_folder(themes() / "Unfinished");
	EXPECT_EQ(workers.running(), 0u);
	EXPECT_FALSE(log_capture::instance().contains("Cannot remove the theme folder"));

	locked_folder pinned(themes() / "Pinned");
	if (!pinned.made())
		GTEST_SKIP() << "this file system cannot make a folder that cannot be moved";
	workers.remove_theme_folder(themes() / "Pinned");
	pinned.release();
	EXPECT_EQ(workers.running(), 0u);
	EXPECT_EQ(listed_names(), std::vector<std::string>{"Pinned"});
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Cannot remove the theme folder '" +
						     utf8(themes() / "Pinned") +
						     "' of an installation that did not end: "));
	EXPECT_TRUE(workers.stop(theme_workers::exit_wait));
}

TEST(ThemeSize, TakesTheUnitThatSuitsIt)
{
	const struct {
		uint64_t bytes;
		const char *text;
	} cases[] = {{0, "0 B"},
		     {999, "999 B"},
		     {1000, "1.0 kB"},
		     {412500000, "412.5 MB"},
		     {999949, "999.9 kB"},
		     {999950, "1.0 MB"},
		     {3200000000ULL, "3.2 GB"},
		     {1500000000000ULL, "1.5 TB"},
		     {2500000000000000ULL, "2500.0 TB"}};
	for (const auto &c : cases)
		EXPECT_EQ(size_for_log(c.bytes), c.text) << c.bytes;
}

// The worker reports through queued signals, each report taken on this thread: the removal, then the list,
// then the survey.
TEST_F(InstalledThemes, TheWorkerRemovesThenReports)
{
	make_theme("Gone", {{"g.png", 1234}});
	make_theme("Idle", {{"i.png", 2500}});
	make_theme("Kept", {{"k.png", 1}});
	write_collection("Keeper.json", "Keeper", {in_theme("Kept", "k.png")});
	start();

	std::vector<std::string> reports;
	theme_survey_result last;
	QObject here; // the reports arrive on this thread
	theme_workers workers;
	auto *survey = new theme_survey(places(), frontend_collections_now(), "Gone", true);
	workers.adopt(survey);
	QObject::connect(survey, &theme_survey::removed, &here, [&] {
		const auto removal = survey->removal();
		reports.push_back("removed " + removal.theme + " " + std::to_string(removal.freed));
	});
	QObject::connect(survey, &theme_survey::listed, &here,
			 [&] { reports.push_back("listed " + std::to_string(survey->listed_themes().themes.size())); });
	QObject::connect(survey, &theme_survey::surveyed, &here, [&] {
		reports.push_back("surveyed");
		last = survey->survey_result();
	});
	survey->start();
	ASSERT_TRUE(host->wait_for([&] { return reports.size() == 3; }));
	EXPECT_TRUE(workers.stop(std::chrono::milliseconds(5000)));

	EXPECT_EQ(reports, (std::vector<std::string>{"removed Gone 1234", "listed 2", "surveyed"}));
	ASSERT_EQ(last.themes.size(), 2u);
	EXPECT_EQ(user_names(last.themes[0].users), std::vector<std::string>{});
	EXPECT_EQ(user_names(last.themes[1].users), std::vector<std::string>{"Keeper"});
	EXPECT_FALSE(fs::exists(themes() / "Gone"));
	// As at OBS's start: one line for each theme no collection uses.
	EXPECT_EQ(log_capture::instance().count("is used by no scene collection"), 1u);
	EXPECT_TRUE(
		log_capture::instance().contains("[VEXRA Pro] Theme 'Idle' (2.5 kB) is used by no scene collection; "
						 "VEXRA \xe2\x86\x92 Installed Themes can remove it."));
}

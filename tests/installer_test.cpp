// Theme installation end to end through the installer dialog: download from the service double over
// TLS, unpacking, import into the host's scene collections, and every way it can fail.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <QDialogButtonBox>

#include "support/installer_harness.hpp"

using namespace vexra::test;
using json = nlohmann::json;

namespace {
constexpr char local_switch[] = "3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952";
constexpr char local_name[] = "7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08";
constexpr char local_path[] = "B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C";

class Installer : public installer_harness {
public:
	std::string archive_of(const std::vector<archive_entry> &entries = theme_entries())
	{
		return archive_bytes(root.path() / "scratch.zip", entries);
	}

	std::string serve(const std::string &path, const std::vector<archive_entry> &entries = theme_entries())
	{
		service.serve_file(path, archive_of(entries));
		return service.web_url(path.substr(1));
	}

	std::string script(const std::string &path, const reply &answer)
	{
		service.script("GET", path, {answer});
		return service.web_url(path.substr(1));
	}

	json collection_file_of(const std::string &name)
	{
		auto file = collections().file_of(name);
		EXPECT_FALSE(file.empty()) << "no collection " << name;
		return json::parse(read_file(file), nullptr, false);
	}

	static const json *source_named(const json &collection, const std::string &name)
	{
		for (auto &source : collection["sources"])
			if (source.value("name", "") == name)
				return &source;
		return nullptr;
	}

	// The bar never runs backwards, and it ends full with the Install text.
	void expect_completed_bar(QWidget *dialog)
	{
		double last = 0;
		for (auto &state : bar_history(dialog)) {
			if (state.busy())
				continue;
			EXPECT_GE(state.position() + 1e-9, last) << state.status;
			last = state.position();
		}
		EXPECT_EQ(status_of(dialog), "Installing:");
		EXPECT_TRUE(bar_full(dialog)) << progress_bar(dialog)->text().toStdString();
	}
};
} // namespace

TEST_F(Installer, DownloadsUnpacksAndSwitchesToTheFilledInCollection)
{
	start();
	std::string url = serve("/themes/neon.pack");
	int saves = host->front().save_count();

	auto *dialog = install_and_wait(url, "Neon Night", "0123456789abcdef0123456789");
	EXPECT_EQ(failure_line("Neon Night"), "");

	// What the user sees.
	EXPECT_TRUE(dialog->isVisible());
	EXPECT_TRUE(dialog->isModal());
	EXPECT_EQ(dialog->windowTitle().toStdString(), "Installing Theme 'Neon Night'");
	EXPECT_EQ(name_label_of(dialog), "Neon Night");
	EXPECT_FALSE(dialog->findChild<QDialogButtonBox *>("buttonBox")->isVisible());
	expect_completed_bar(dialog);

	// What the service saw: one download of the archive.
	EXPECT_EQ(service.count("GET", "/themes/neon.pack"), 1u);

	// What is on disk: the archive in the private folder, named after the theme and the hash's start.
	EXPECT_TRUE(fs::is_regular_file(download_folder() / "Neon Night0123456789abcdef.pack"));
	struct stat status {};
	ASSERT_EQ(stat(download_folder().c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0700u);
	fs::path theme = themes_folder() / "Neon Night";
	EXPECT_EQ(files_below(theme), (std::set<std::string>{"data.json", "images/logo.png", "images/mask.png"}));

	// What OBS shows: the new collection, loaded from a file that carries this installation's values.
	EXPECT_EQ(collections().current(), "Neon Night");
	json collection = collection_file_of("Neon Night");
	EXPECT_EQ(collection["name"], "Neon Night");
	const json *logo = source_named(collection, "Logo");
	ASSERT_NE(logo, nullptr) << collection.dump(1);
	EXPECT_EQ((*logo)["settings"]["file"], utf8(theme) + "/images/logo.png");
	EXPECT_EQ((*logo)["filters"][0]["settings"]["image_path"], utf8(theme) + "/images/mask.png");
	const json *alerts = source_named(collection, "Alerts");
	ASSERT_NE(alerts, nullptr);
	EXPECT_EQ((*alerts)["settings"]["url"],
		  std::string("https://www.localhost/obs/browser-source/alerts?token=") + stored_token);
	EXPECT_GT(host->front().save_count(), saves);

	// The collection left behind was stored when it was left, and is still there.
	EXPECT_FALSE(collections().file_of("Untitled").empty());
}

TEST_F(Installer, ReportsReachTheDialogInOrder)
{
	start();
	// In small pieces, so that the download reports many steps.
	std::string url =
		script("/themes/slow.pack", reply::bytes(archive_of()).slowly(4096, std::chrono::milliseconds(1)));
	auto *dialog = install_and_wait(url, "Slow");
	EXPECT_EQ(failure_line("Slow"), "");

	auto starting = log_capture::instance().matching("[VEXRA Pro] Starting download of Theme 'Slow'...");
	auto steps = log_capture::instance().matching("[VEXRA Pro] Download of Theme 'Slow' at ");
	auto complete = log_capture::instance().matching("[VEXRA Pro] Download of Theme 'Slow' complete.");
	ASSERT_FALSE(starting.empty());
	ASSERT_GT(steps.size(), 3u);
	ASSERT_EQ(complete.size(), 1u);
	EXPECT_EQ(starting.front().level, LOG_DEBUG);
	auto lines = log_capture::instance().lines();
	auto index_of = [&](const std::string &text) {
		for (size_t i = 0; i < lines.size(); ++i)
			if (lines[i].text == text)
				return i;
		return lines.size();
	};
	EXPECT_LT(index_of(starting.front().text), index_of(steps.front().text));
	EXPECT_LT(index_of(steps.back().text), index_of(complete.front().text));
	std::string size = std::to_string(archive_of().size());
	EXPECT_EQ(steps.back().text, "[VEXRA Pro] Download of Theme 'Slow' at " + size + "/" + size + "...");

	// Waiting, then downloading through the first third, extracting through the second, installing.
	std::vector<std::string> phases;
	for (auto &state : bar_history(dialog))
		if (phases.empty() || phases.back() != state.status)
			phases.push_back(state.status);
	EXPECT_EQ(phases, (std::vector<std::string>{"Waiting:", "Downloading:", "Extracting:", "Installing:"}));
	for (auto &state : bar_history(dialog)) {
		if (state.busy())
			continue;
		if (state.status == "Downloading:")
			EXPECT_LE(state.position(), 1.0 / 3 + 1e-6);
		if (state.status == "Extracting:")
			EXPECT_TRUE(state.position() >= 1.0 / 3 - 1e-6 && state.position() <= 2.0 / 3 + 1e-6);
		if (state.status == "Installing:")
			EXPECT_GE(state.position(), 2.0 / 3 - 1e-6);
	}
	expect_completed_bar(dialog);
}

// Without a length the download has no fraction: the bar is busy until the archive is complete.
TEST_F(Installer, DownloadOfUnknownLengthShowsTheBusyBar)
{
	start();
	std::string url = script("/themes/unsized.pack",
				 reply::bytes(archive_of()).unsized().slowly(4096, std::chrono::milliseconds(1)));
	auto *dialog = install_and_wait(url, "Unsized");
	EXPECT_EQ(failure_line("Unsized"), "");
	bool counted_without_total = false;
	for (auto &line : log_capture::instance().matching("[VEXRA Pro] Download of Theme 'Unsized' at "))
		counted_without_total |= line.text.size() > 8 &&
					 line.text.compare(line.text.size() - 5, 5, "/0...") == 0 &&
					 line.text.find(" at 0/0") == std::string::npos;
	EXPECT_TRUE(counted_without_total) << "bytes arrived while the total was unknown";
	bool busy_while_downloading = false;
	for (auto &state : bar_history(dialog)) {
		if (state.status != "Downloading:")
			continue;
		if (state.busy())
			busy_while_downloading = true;
		else
			EXPECT_NEAR(state.position(), 1.0 / 3, 1e-6) << "only the finished download has a position";
	}
	EXPECT_TRUE(busy_while_downloading);
	expect_completed_bar(dialog);
}

TEST_F(Installer, FollowsARedirectToTheArchive)
{
	start();
	serve("/files/real.pack");
	std::string url = script("/themes/moved.pack", reply::redirect(service.web_url("files/real.pack")));
	auto *dialog = install_and_wait(url, "Moved");
	EXPECT_EQ(failure_line("Moved"), "");
	expect_completed_bar(dialog);
	EXPECT_EQ(collections().current(), "Moved");
}

TEST_F(Installer, LocalThemeSwitchInstallsTheLocalArchiveWithoutAnyRequest)
{
	fs::path archive = root.path() / "local" / "My Local.pack";
	start(std::string("\"") + local_switch + "\":true,\"" + local_name + "\":\"Local Theme\",\"" + local_path +
		      "\":\"" + utf8(archive) + "\"",
	      [&] {
		      fs::create_directories(archive.parent_path());
		      write_archive(archive, theme_entries());
	      });

	auto *dialog = install_and_wait(utf8(archive), "Name from the page");
	EXPECT_EQ(failure_line("Local Theme"), "");
	EXPECT_TRUE(service.requests().empty());
	EXPECT_FALSE(fs::exists(download_folder())) << "nothing is downloaded, so no download folder";
	EXPECT_EQ(log_capture::instance().count("Download of Theme"), 1u);
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Download of Theme 'Local Theme' complete."));
	EXPECT_FALSE(log_capture::instance().contains("Starting download"));

	EXPECT_EQ(dialog->windowTitle().toStdString(), "Installing Theme 'Local Theme'");
	EXPECT_EQ(name_label_of(dialog), "Local Theme");
	expect_completed_bar(dialog);
	EXPECT_EQ(collections().current(), "Local Theme");
	fs::path theme = themes_folder() / "Local Theme";
	const json collection = collection_file_of("Local Theme");
	EXPECT_EQ((*source_named(collection, "Logo"))["settings"]["file"], utf8(theme) + "/images/logo.png");
	EXPECT_TRUE(fs::exists(archive)) << "the local archive stays";
}

TEST_F(Installer, NamesAreMadeUniqueAsOBSKeepsThem)
{
	start("", [&] {
		fs::create_directories(scenes_folder());
		std::ofstream(scenes_folder() / "T.json") << R"j({"name":"T","sources":[]})j";
		std::ofstream(scenes_folder() / "T_1.json") << R"j({"name":"T (1)","sources":[]})j";
		// Taken by a collection of another name: the front-end picks another file for "X".
		std::ofstream(scenes_folder() / "X.json") << R"j({"name":"Another","sources":[]})j";
	});
	std::string url = serve("/themes/t.pack");

	struct {
		const char *theme;
		const char *collection;
	} cases[] = {{"T", "T (2)"}, {"t", "t"}, {"X", "X"}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.theme);
		install_and_wait(url, c.theme);
		EXPECT_EQ(failure_line(c.theme), "");
		EXPECT_EQ(collections().current(), c.collection);
		json collection = collection_file_of(c.collection);
		EXPECT_EQ(collection["name"], c.collection);
		EXPECT_NE(source_named(collection, "Logo"), nullptr) << "the theme is in the collection's own file";
	}
	EXPECT_EQ(collections().file_of("T (2)").filename(), "T_2.json");
	EXPECT_EQ(collections().file_of("X").filename(), "X2.json");
	EXPECT_FALSE(fs::exists(scenes_folder() / "X1.json")) << "no second file claims the collection";
	EXPECT_EQ(json::parse(read_file(scenes_folder() / "X.json"))["name"], "Another");
	EXPECT_EQ(collections().names(), (std::vector<std::string>{"Another", "T", "T (1)", "T (2)", "X", "t"}));
}

TEST_F(Installer, NamesThatAreNoSinglePathComponentAreMadeFileSafe)
{
	start();
	std::string url = serve("/themes/a.pack");
	struct {
		const char *name;
		const char *folder;
	} cases[] = {{"AC/DC", "ACDC"}, {"..", "characters_only"}, {"Ünïcode Theme", "Ünïcode Theme"}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		auto *dialog = install_and_wait(url, c.name);
		EXPECT_EQ(failure_line(c.name), "");
		EXPECT_EQ(dialog->windowTitle().toStdString(), std::string("Installing Theme '") + c.name + "'");
		EXPECT_EQ(name_label_of(dialog), c.name);
		EXPECT_TRUE(fs::is_regular_file(themes_folder() / fs::u8path(c.folder) / "data.json"));
		EXPECT_TRUE(fs::is_regular_file(download_folder() / fs::u8path(std::string(c.folder) + ".pack")));
	}
	EXPECT_EQ(files_below(root.path() / "obs-studio" / "plugin_config" / "vexra" / "themes").size(), 9u);
}

struct failure_case {
	const char *name;
	std::function<std::string(Installer &)> address; // serves what the case needs, returns the address
	std::string error;                               // the text after "failed due to error: "
	std::string status;                              // what the dialog shows at the end
	bool busy;                                       // the bar shows the busy indicator
};

// Every failure is logged, shown, ends the worker and writes nothing outside the theme's own folders.
TEST_F(Installer, FailuresAreReportedAndWriteNothingElsewhere)
{
	start();
	auto without = [](std::string skip) {
		auto entries = theme_entries();
		entries.erase(std::remove_if(entries.begin(), entries.end(),
					     [&](const archive_entry &e) { return e.name == skip; }),
			      entries.end());
		return entries;
	};
	const std::vector<failure_case> cases = {
		{"Missing",
		 [](Installer &t) {
			 return t.script("/themes/missing.pack", reply::text(404, "<h1>Not Found</h1>", "text/html"));
		 },
		 "Download failed: HTTP response code said error (HTTP 404).", "Downloading:", true},
		{"Truncated",
		 [](Installer &t) { return t.script("/themes/cut.pack", reply::bytes(t.archive_of()).cut_short()); },
		 "Download failed: Transferred a partial file.", "Downloading:", true},
		{"Page",
		 [](Installer &t) {
			 return t.script("/themes/page.pack", reply::text(200, "<html>Buy now</html>", "text/html"));
		 },
		 "Failed to read zip file.", "Downloading:", false},
		{"Slip",
		 [](Installer &t) {
			 auto entries = theme_entries();
			 entries.insert(entries.begin() + 1, {"../../../../../escaped.txt", "out"});
			 return t.serve("/themes/slip.pack", entries);
		 },
		 "Failed to extract file.", "Extracting:", false},
		{"Local file",
		 [](Installer &t) {
			 fs::path local = t.root.path() / "elsewhere.pack";
			 write_archive(local, theme_entries());
			 return "file://" + utf8(local);
		 },
		 "Download failed: Unsupported protocol.", "Downloading:", true},
		{"Redirect to a file",
		 [](Installer &t) {
			 fs::path local = t.root.path() / "elsewhere2.pack";
			 write_archive(local, theme_entries());
			 return t.script("/themes/redirect.pack", reply::redirect("file://" + utf8(local)));
		 },
		 "Download failed: Unsupported protocol.", "Downloading:", true},
		{"No data", [&](Installer &t) { return t.serve("/themes/nodata.pack", without("data.json")); },
		 "Unable to install, missing data.json file.", "Installing:", false},
		{"Corrupt data",
		 [](Installer &t) { return t.serve("/themes/corrupt.pack", theme_entries("{\"sources\": [")); },
		 "Failed to install theme, data.json may be corrupted.", "Installing:", false},
	};

	auto before = files_below(root.path());
	const fs::path downloads = download_folder();
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		log_capture::instance().clear();
		std::string url = c.address(*this);
		before = files_below(root.path());
		auto *dialog = install_and_wait(url, c.name);

		auto line = failure_line(c.name);
		EXPECT_EQ(line, std::string("[VEXRA Pro] Installation of Theme '") + c.name +
					"' failed due to error: " + c.error);
		EXPECT_EQ(status_of(dialog), c.status);
		EXPECT_EQ(progress_bar(dialog)->maximum() == 0, c.busy);
		EXPECT_FALSE(bar_full(dialog));
		if (c.status == "Downloading:" && c.busy)
			EXPECT_TRUE(log_capture::instance().contains(std::string("[VEXRA Pro] Download of Theme '") +
								     c.name + "' failed."));
		if (c.status == "Installing:")
			EXPECT_NEAR(progress_bar(dialog)->value(), progress_bar(dialog)->minimum() + 2863311530.0, 2.0);

		// Only the archive and the theme's own folder may have appeared.
		std::string theme_folder = "obs-studio/plugin_config/vexra/themes/" + std::string(c.name) + "/";
		for (auto &file : files_below(root.path())) {
			if (before.count(file))
				continue;
			bool expected = file == utf8(fs::relative(downloads, root.path())) + "/" + c.name + ".pack" ||
					file.rfind(theme_folder, 0) == 0;
			EXPECT_TRUE(expected) << file;
		}
		EXPECT_EQ(collections().current(), "Untitled");
		EXPECT_EQ(collections().names(), std::vector<std::string>{"Untitled"});
	}
	EXPECT_TRUE(files_below(themes_folder() / "Local file").empty()) << "the local file was not read";
	EXPECT_TRUE(files_below(themes_folder() / "Redirect to a file").empty());
}

TEST_F(Installer, UnwritableCollectionFileLeavesTheEmptyCollectionAndOBSWhereItWas)
{
	start();
	std::string url = serve("/themes/a.pack");
	// libobs keeps the file it replaces as a backup next to it; a folder in the backup's place fails the
	// plug-in's write, while the front-end (whose backups are named differently) still makes the collection.
	fs::create_directories(scenes_folder() / "Blocked.json.bk" / "occupied");
	auto *dialog = install_and_wait(url, "Blocked");
	EXPECT_EQ(failure_line("Blocked"),
		  "[VEXRA Pro] Installation of Theme 'Blocked' failed due to error: Failed to install theme, unable to "
		  "write output file.");
	EXPECT_EQ(status_of(dialog), "Installing:");
	EXPECT_EQ(collections().current(), "Untitled");
	EXPECT_EQ(collections().names(), (std::vector<std::string>{"Blocked", "Untitled"}));
	EXPECT_EQ(source_named(collection_file_of("Blocked"), "Logo"), nullptr);
}

TEST_F(Installer, UnwritableArchiveFailsTheDownload)
{
	start();
	std::string url = serve("/themes/a.pack");
	fs::create_directories(download_folder() / "Stuck.pack");
	auto *dialog = install_and_wait(url, "Stuck");
	EXPECT_NE(failure_line("Stuck").find("failed due to error: Unable to write the theme archive"),
		  std::string::npos);
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Download of Theme 'Stuck' failed."));
	EXPECT_EQ(status_of(dialog), "Downloading:");
	EXPECT_EQ(service.count("GET", "/themes/a.pack"), 0u);
}

// A front-end that never switches must not hold the worker for ever.
TEST_F(Installer, SwitchThatNeverHappensEndsTheInstallation)
{
	start();
	std::string url = serve("/themes/a.pack");
	collections().refuse_switches(true);
	auto *dialog = install_and_wait(url, "Stuck Switch");
	EXPECT_EQ(
		failure_line("Stuck Switch"),
		"[VEXRA Pro] Installation of Theme 'Stuck Switch' failed due to error: Failed to install theme, OBS did "
		"not switch to the scene collection 'Untitled' in time.");
	EXPECT_EQ(status_of(dialog), "Installing:");
	EXPECT_FALSE(bar_full(dialog));
}

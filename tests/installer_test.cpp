// Theme installation end to end through the installer dialog: download from the service double over
// TLS, unpacking, import into the host's scene collections, and every way it can fail or be stopped.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QThread>

#include "frontend/vexra_translator.hpp"
#include "support/installer_harness.hpp"
#include "support/small_disk.hpp"
#include "theme/install_paths.hpp"

using namespace vexra::test;
using json = nlohmann::json;

namespace {
constexpr char local_switch[] = "3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952";
constexpr char local_name[] = "7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08";
constexpr char local_path[] = "B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C";

// Bytes that do not compress, so that an archive is as large as its contents.
std::string noise(size_t size, unsigned seed = 1)
{
	std::mt19937 generator(seed);
	std::string bytes(size, '\0');
	for (auto &b : bytes)
		b = static_cast<char>(generator());
	return bytes;
}

std::string local_config(const fs::path &archive, const std::string &name = "Local Theme")
{
	return std::string("\"") + local_switch + "\":true,\"" + local_name + "\":\"" + name + "\",\"" + local_path +
	       "\":\"" + utf8(archive) + "\"";
}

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

	// The bar never runs backwards (unless the download had to start over), ends full, and the dialog says
	// where the theme went.
	void expect_installed(QWidget *dialog, const std::string &collection, bool started_over = false)
	{
		double last = 0;
		for (auto &state : bar_history(dialog)) {
			if (state.busy() || started_over)
				continue;
			EXPECT_GE(state.position() + 1e-9, last) << state.status;
			last = state.position();
		}
		auto end = ending_of(dialog);
		EXPECT_EQ(end.status, "Installed:");
		EXPECT_EQ(end.message, "The theme was installed as the scene collection '" + collection + "'.");
		EXPECT_EQ(end.button, "Close");
		EXPECT_TRUE(bar_full(dialog)) << progress_bar(dialog)->text().toStdString();
		EXPECT_EQ(error_signals(dialog), 0);
		EXPECT_TRUE(leftovers().empty());
	}

	// A failure is said in plain words, offers Close, shows no frozen bar and leaves nothing behind.
	void expect_failed(QWidget *dialog, const std::string &message)
	{
		auto end = ending_of(dialog);
		EXPECT_EQ(end.status, "Failed:");
		EXPECT_EQ(as_older_libcurl(end.message), message);
		EXPECT_EQ(end.button, "Close");
		EXPECT_FALSE(end.bar_shown);
		EXPECT_GE(error_signals(dialog), 1) << "the dialog's error()";
		EXPECT_LE(error_signals(dialog), 2);
		EXPECT_EQ(leftovers(), std::vector<std::string>{});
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
	expect_installed(dialog, "Neon Night");

	// What the service saw: one download of the archive.
	EXPECT_EQ(service.count("GET", "/themes/neon.pack"), 1u);

	// What is on disk: the archive in the private folder, named after the theme and the hash's start.
	EXPECT_EQ(files_below(download_folder()), std::set<std::string>{"Neon Night0123456789abcdef.pack"});
	struct stat status {};
	ASSERT_EQ(stat(download_folder().c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0700u);
	fs::path theme = themes_folder() / "Neon Night";
	EXPECT_EQ(files_below(themes_folder()),
		  (std::set<std::string>{"Neon Night/data.json", "Neon Night/images/logo.png",
					 "Neon Night/images/mask.png"}));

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
	EXPECT_EQ((*alerts)["settings"]["url"], std::string("https://www.") + vexra::build::production_domain +
							"/obs/browser-source/alerts?token=" + stored_token);
	EXPECT_GT(host->front().save_count(), saves);

	// The collection left behind was stored when it was left, and is still there.
	EXPECT_FALSE(collections().file_of("Untitled").empty());

	// Close ends the dialog.
	dialog->findChild<QDialogButtonBox *>("buttonBox")->buttons().front()->click();
	host->process_events();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(dialogs.back().isNull());
}

// Every report arrives in order, but no more than about thirty a second reach the dialog, and the last
// one of the download does.
TEST_F(Installer, ReportsReachTheDialogInOrderAndWithoutFlooding)
{
	start();
	auto entries = theme_entries();
	entries.push_back({"media/clip.webm", noise(300000), false, true});
	const std::string archive = archive_of(entries);
	// In small pieces, so that libcurl reports hundreds of steps.
	std::string url = script("/themes/slow.pack", reply::bytes(archive).slowly(1024, std::chrono::milliseconds(2)));
	auto *dialog = install_and_wait(url, "Slow");
	EXPECT_EQ(failure_line("Slow"), "");

	auto starting = log_capture::instance().matching("[VEXRA Pro] Starting download of Theme 'Slow'...");
	auto steps = log_capture::instance().matching("[VEXRA Pro] Download of Theme 'Slow' at ");
	auto complete = log_capture::instance().matching("[VEXRA Pro] Download of Theme 'Slow' complete.");
	ASSERT_FALSE(starting.empty());
	ASSERT_GE(steps.size(), 2u);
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
	std::string size = std::to_string(archive.size());
	EXPECT_EQ(steps.back().text, "[VEXRA Pro] Download of Theme 'Slow' at " + size + "/" + size + "...");

	// Waiting, then downloading through the first third, extracting through the second, installing.
	std::vector<std::string> phases;
	for (auto &state : bar_history(dialog))
		if (phases.empty() || phases.back() != state.status)
			phases.push_back(state.status);
	EXPECT_EQ(phases,
		  (std::vector<std::string>{"Waiting:", "Downloading:", "Extracting:", "Installing:", "Installed:"}));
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
	expect_installed(dialog, "Slow");

	// The download took hundreds of libcurl reports; the dialog got at most thirty a second of them,
	// plus the first and the last, and the changes of state.
	const auto &history = bar_history(dialog);
	std::vector<std::chrono::steady_clock::time_point> downloading;
	for (auto &state : history)
		if (state.status == "Downloading:" || state.status == "Waiting:")
			downloading.push_back(state.when);
	ASSERT_FALSE(downloading.empty());
	double seconds = std::chrono::duration<double>(downloading.back() - downloading.front()).count();
	EXPECT_LE(downloading.size(), seconds * 30 + 5) << "over " << seconds << " s";
}

// Without a length the download has no fraction: the bar is busy until the archive is complete.
TEST_F(Installer, DownloadOfUnknownLengthShowsTheBusyBar)
{
	start();
	auto entries = theme_entries();
	entries.push_back({"media/clip.webm", noise(100000), false, true});
	std::string url =
		script("/themes/unsized.pack",
		       reply::bytes(archive_of(entries)).unsized().slowly(4096, std::chrono::milliseconds(2)));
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
	expect_installed(dialog, "Unsized");
}

TEST_F(Installer, FollowsAnHttpsRedirectToTheArchive)
{
	start();
	serve("/files/real.pack");
	std::string url = script("/themes/moved.pack", reply::redirect(service.web_url("files/real.pack")));
	auto *dialog = install_and_wait(url, "Moved");
	EXPECT_EQ(failure_line("Moved"), "");
	expect_installed(dialog, "Moved");
	EXPECT_EQ(collections().current(), "Moved");
}

TEST_F(Installer, LocalThemeSwitchInstallsTheLocalArchiveWithoutAnyRequest)
{
	fs::path archive = root.path() / "local" / "My Local.pack";
	start(local_config(archive), [&] {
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
	expect_installed(dialog, "Local Theme");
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
		auto *dialog = install_and_wait(url, c.theme);
		EXPECT_EQ(failure_line(c.theme), "");
		expect_installed(dialog, c.collection);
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
		const char *archive;
	} cases[] = {{"AC/DC", "ACDC", "ACDC"},
		     {"..", "characters_only", "characters_only"},
		     {"Ünïcode Theme", "Ünïcode Theme", "Ünïcode Theme"},
		     // Names Windows cannot use as they stand: it would drop the dots, or open the device.
		     {"...", "characters_only (1)", "characters_only"},
		     {"Neon Night. ", "Neon_Night_", "Neon_Night_"},
		     {"CON", "CON_", "CON_"},
		     {"Best?", "Best", "Best"},
		     // Hidden names would look like the plug-in's own folders.
		     {".hidden", "hidden", "hidden"}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		auto *dialog = install_and_wait(url, c.name);
		EXPECT_EQ(failure_line(c.name), "");
		EXPECT_EQ(dialog->windowTitle().toStdString(), std::string("Installing Theme '") + c.name + "'");
		EXPECT_TRUE(fs::is_regular_file(themes_folder() / fs::u8path(c.folder) / "data.json"));
		EXPECT_EQ(files_below(download_folder()), std::set<std::string>{std::string(c.archive) + ".pack"})
			<< "only the last archive is kept";
	}
	EXPECT_EQ(files_below(themes_folder()).size(), 3 * std::size(cases));
}

// A theme never shares a folder with another: not with the same theme installed before (whose folder
// the user may have changed), nor with one whose name only becomes alike when made file-safe or differs
// in case, nor with one named like a leftover of an installation.
TEST_F(Installer, EveryInstallationGetsAFolderAndCollectionOfItsOwn)
{
	start();
	std::string url = serve("/themes/a.pack");
	auto *first = install_and_wait(url, "Neon Night");
	expect_installed(first, "Neon Night");
	std::ofstream(themes_folder() / "Neon Night" / "notes.txt") << "the user's own file";
	const auto first_files = contents_below(themes_folder() / "Neon Night");

	const std::string look_alike = ".Neon." + std::to_string(getpid() + 1) + "-1-0123abcd.staging";
	struct {
		const char *name;
		std::string folder;
		std::string collection;
	} cases[] = {
		// First, so that every installation after it looks for leftovers.
		{look_alike.c_str(), "Neon" + std::to_string(getpid() + 1) + "10123abcdstaging", look_alike},
		{"Neon Night", "Neon Night (1)", "Neon Night (1)"},
		{"neon night", "neon night (2)", "neon night"},
		{"AC/DC", "ACDC", "AC/DC"},
		{"ACDC", "ACDC (1)", "ACDC"},
		{"Neon Night?", "Neon_Night", "Neon Night?"},
		{"Neon_Night", "Neon_Night (1)", "Neon_Night"},
		{"CON", "CON_", "CON"},
		{"CON_", "CON_ (1)", "CON_"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		auto *dialog = install_and_wait(url, c.name);
		expect_installed(dialog, c.collection);
		EXPECT_TRUE(fs::is_regular_file(themes_folder() / fs::u8path(c.folder) / "data.json"));
		EXPECT_EQ((*source_named(collection_file_of(c.collection), "Logo"))["settings"]["file"],
			  utf8(themes_folder() / fs::u8path(c.folder)) + "/images/logo.png");
	}
	EXPECT_EQ(contents_below(themes_folder() / "Neon Night"), first_files) << "the first theme is as it was";
	EXPECT_EQ((*source_named(collection_file_of("Neon Night"), "Logo"))["settings"]["file"],
		  utf8(themes_folder() / "Neon Night" / "images" / "logo.png"))
		<< "the first collection still uses the first folder";
	EXPECT_EQ(files_below(themes_folder()).size(), 3 * (std::size(cases) + 1) + 1);
}

// libcurl gets the address as it travels: escaped, without the fragment the page keeps for itself.
TEST_F(Installer, ArchiveAddressesReachTheServerAsWritten)
{
	start();
	const std::string archive = archive_of();
	struct {
		const char *name;
		std::string address;
		std::string path;
		std::string target;
	} cases[] = {
		{"escaped space", "themes/a%20b.pack", "/themes/a b.pack", "/themes/a%20b.pack"},
		{"plain space", "themes/c d.pack", "/themes/c d.pack", "/themes/c%20d.pack"},
		{"letters outside ASCII", "themes/Gr\xC3\xBCn.pack", "/themes/Gr\xC3\xBCn.pack",
		 "/themes/Gr%C3%BCn.pack"},
		{"query", "themes/q.pack?name=a%20b&x=1", "/themes/q.pack", "/themes/q.pack?name=a%20b&x=1"},
		{"fragment", "themes/f.pack#preview", "/themes/f.pack", "/themes/f.pack"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		service.serve_file(c.path, archive);
		service.clear_requests();
		auto *dialog = install_and_wait(service.web_url(c.address), c.name);
		expect_installed(dialog, c.name);
		std::vector<std::string> targets;
		for (const auto &request : service.requests())
			targets.push_back(request.target);
		EXPECT_EQ(targets, std::vector<std::string>{c.target});
	}
}

// A theme without a name that can be shown is called "Theme": OBS would ask the user for a name instead.
TEST_F(Installer, ThemeWithoutANameIsCalledTheme)
{
	start();
	std::string url = serve("/themes/a.pack");
	struct {
		const char *name;
		const char *collection;
	} cases[] = {{"", "Theme"}, {" \t ", "Theme (1)"}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.collection);
		auto *dialog = install_and_wait(url, c.name);
		expect_installed(dialog, c.collection);
		EXPECT_EQ(dialog->windowTitle().toStdString(), "Installing Theme 'Theme'");
		EXPECT_TRUE(fs::is_regular_file(themes_folder() / c.collection / "data.json"));
	}
	EXPECT_EQ(collections().name_prompts_shown(), 0);
	EXPECT_EQ(collections().names(), (std::vector<std::string>{"Theme", "Theme (1)", "Untitled"}));
}

// OBS closing while the collection is imported: the exit does not wait for a switch, asks nothing more of
// the front-end, and leaves no theme folder that no collection uses.
TEST_F(Installer, ExitDuringTheImportLeavesNoHalfMadeTheme)
{
	start();
	std::string url = serve("/themes/a.pack");
	collections().refuse_switches(true);
	auto *dialog = install(url, "Closing");
	ASSERT_TRUE(host->wait_for([&] { return collections().names().size() == 2; })) << "the import began";
	ASSERT_TRUE(fs::exists(themes_folder() / "Closing"));

	const auto asked = std::chrono::steady_clock::now();
	dialog->stop_for_exit();
	EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "no wait for the worker";
	EXPECT_FALSE(dialog->running());
	EXPECT_FALSE(fs::exists(themes_folder() / "Closing"));
	EXPECT_TRUE(leftovers().empty());

	collections().refuse_switches(false);
	for (int round = 0; round < 10; ++round) {
		host->process_events();
		QThread::msleep(50);
	}
	EXPECT_EQ(collections().current(), "Closing") << "no switch asked for after the exit";
	EXPECT_EQ(source_named(collection_file_of("Closing"), "Logo"), nullptr);
	EXPECT_FALSE(log_capture::instance().contains("Installation of Theme 'Closing' failed"));
	EXPECT_TRUE(log_capture::instance().contains(
		"[VEXRA Pro] The empty scene collection 'Closing' made for Theme "
		"'Closing' stays in OBS; Scene Collection → Remove, with that collection open, takes it away."));
}

// Windows tools write '\' between folders; the theme unpacks the same on every system.
TEST_F(Installer, BackslashesSeparateFolders)
{
	start();
	std::string url = serve("/themes/win.pack", {{"data.json", theme_collection().dump()},
						     {"images\\logo.png", "logo"},
						     {"media\\clips\\intro.webm", "intro"}});
	auto *dialog = install_and_wait(url, "Windows Made");
	expect_installed(dialog, "Windows Made");
	EXPECT_EQ(contents_below(themes_folder() / "Windows Made"),
		  (std::map<std::string, std::string>{{"data.json", theme_collection().dump()},
						      {"images/logo.png", "logo"},
						      {"media/clips/intro.webm", "intro"}}));
}

// Two installations never share a file: each downloads and unpacks under names of its own, and stages
// where no theme folder can be.
TEST_F(Installer, EachInstallationHasNamesOfItsOwn)
{
	start();
	auto first = vexra::theme::plan_install_paths("Same", "abc");
	auto second = vexra::theme::plan_install_paths("Same", "abc");
	EXPECT_EQ(first.archive, second.archive);
	EXPECT_EQ(first.archive, download_folder() / "Sameabc.pack");
	EXPECT_EQ(first.themes, themes_folder());
	EXPECT_EQ(first.folder_name, "Same");
	EXPECT_NE(first.partial, second.partial);
	EXPECT_NE(first.staging, second.staging);
	for (auto *paths : {&first, &second}) {
		EXPECT_EQ(paths->partial.parent_path(), download_folder());
		EXPECT_EQ(utf8(paths->partial.filename()).rfind("Sameabc.pack.", 0), 0u) << paths->partial;
		EXPECT_EQ(paths->partial.extension(), ".part");
		EXPECT_EQ(paths->staging.parent_path(), installing_folder());
		EXPECT_EQ(paths->staging.extension(), ".staging");
	}
	EXPECT_FALSE(fs::exists(themes_folder() / "Same")) << "the theme folder is made only when files move into it";
}

// A download that breaks off goes on where it stood, and the dialog says so while it waits; one that
// cannot be finished ends like every failure, with the last reason and nothing left behind.
TEST_F(Installer, BrokenDownloadsResumeOrFailLeavingNothing)
{
	start();
	auto entries = theme_entries();
	entries.push_back({"media/clip.webm", noise(200000), false, true});
	const std::string archive = archive_of(entries);
	vexra::theme::install_limits limits;
	limits.retry_wait = std::chrono::milliseconds(10);
	const std::string lost = "Connection lost, resuming in 1 s (attempt 2 of 5)";
	struct {
		const char *name;
		std::vector<transfer_plan> plans;
		std::string shown_while_waiting;
		std::string failure;
		bool started_over = false;
	} cases[] = {
		{"Cut Three Times",
		 {transfer_plan::cut(60000), transfer_plan::cut(60000), transfer_plan::cut(60000),
		  transfer_plan::normal()},
		 lost,
		 ""},
		{"Ranges Ignored", {transfer_plan::cut(60000), transfer_plan::whole()}, lost, "", true},
		{"Changed", {transfer_plan::cut(60000), transfer_plan::normal().with_etag("\"v2\"")}, lost, "", true},
		{"Busy",
		 {transfer_plan::fail(503, 1), transfer_plan::normal()},
		 "Server busy, retrying in 1 s (attempt 2 of 5)",
		 ""},
		{"Never Whole",
		 {transfer_plan::cut(20000)},
		 "Connection lost, resuming in 1 s (attempt 5 of 5)",
		 "The download failed: the connection to the server was lost (Transferred a partial file)."},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		log_capture::instance().clear();
		const std::string path = "/themes/" + std::string(c.name) + ".pack";
		service.serve_file(path, archive, c.plans);
		auto before = contents_below(root.path());
		auto *dialog = install_and_wait(service.web_url(path.substr(1)), c.name, "", limits);

		bool said = false;
		for (auto &state : bar_history(dialog))
			said |= state.status == c.shown_while_waiting;
		EXPECT_TRUE(said) << "the dialog said: " << c.shown_while_waiting;
		auto retries = log_capture::instance().matching("[VEXRA Pro] Download of Theme '" +
								std::string(c.name) + "' interrupted: ");
		EXPECT_FALSE(retries.empty());
		for (auto &line : retries)
			EXPECT_EQ(line.text.find(stored_token), std::string::npos) << line.text;
		if (c.failure.empty()) {
			expect_installed(dialog, c.name, c.started_over);
			EXPECT_EQ(read_file(download_folder() / (std::string(c.name) + ".pack")), archive);
		} else {
			expect_failed(dialog, c.failure);
			EXPECT_EQ(retries.size(), 4u);
			EXPECT_EQ(contents_below(root.path()), before) << "nothing was written or changed";
		}
	}
}

// Cancel during the wait before a retry ends the installation at once and leaves nothing behind.
TEST_F(Installer, CancelWhileWaitingToResumeLeavesNothing)
{
	start();
	service.serve_file("/themes/c.pack", archive_of(), {transfer_plan::cut(100)});
	vexra::theme::install_limits limits;
	limits.retry_wait = std::chrono::seconds(60);
	auto before = contents_below(root.path());
	auto *dialog = install(service.web_url("themes/c.pack"), "Waiting", "", limits);
	ASSERT_TRUE(host->wait_for([&] { return status_of(dialog).rfind("Connection lost", 0) == 0; }, 30000));
	EXPECT_EQ(status_of(dialog), "Connection lost, resuming in 60 s (attempt 2 of 5)");
	ASSERT_TRUE(cancel(dialog));
	EXPECT_TRUE(finish(dialog));
	auto end = ending_of(dialog);
	EXPECT_EQ(end.status, "Cancelled:");
	EXPECT_EQ(end.message, "Nothing was installed.");
	EXPECT_TRUE(leftovers().empty());
	EXPECT_EQ(contents_below(root.path()), before);
	EXPECT_EQ(service.count("GET", "/themes/c.pack"), 1u);
}

struct failure_case {
	const char *name;
	std::function<std::string(Installer &)> address; // serves what the case needs, returns the address
	std::string logged;                              // the text after "failed due to error: "
	std::string shown;                               // what the dialog says
	vexra::theme::install_limits limits = {};
};

// Every failure is logged and said, ends the worker, and leaves no file, folder or collection behind.
TEST_F(Installer, FailuresAreSaidAndLeaveNothingBehind)
{
	start();
	auto without = [](std::string skip) {
		auto entries = theme_entries();
		entries.erase(std::remove_if(entries.begin(), entries.end(),
					     [&](const archive_entry &e) { return e.name == skip; }),
			      entries.end());
		return entries;
	};
	auto with = [](archive_entry extra) {
		auto entries = theme_entries();
		entries.insert(entries.begin() + 1, std::move(extra));
		return entries;
	};
	// Broken connections are tried again; here quickly, and a silent one only twice.
	vexra::theme::install_limits quick;
	quick.retry_wait = std::chrono::milliseconds(10);
	vexra::theme::install_limits stall = quick;
	stall.stall_time = std::chrono::seconds(2);
	stall.attempts = 2;
	vexra::theme::install_limits small;
	small.archive_bytes = 2000000;
	small.entries = 3;
	small.unpacked_bytes = 1000000;
	const std::string bad_name = "The theme holds a file name that cannot be used on every system: ";
	const std::vector<failure_case> cases = {
		{"Missing",
		 [](Installer &t) {
			 return t.script("/themes/missing.pack", reply::text(404, "<h1>Not Found</h1>", "text/html"));
		 },
		 "Download failed: HTTP response code said error (HTTP 404).",
		 "The download failed: the server answered HTTP 404."},
		{"Truncated",
		 [](Installer &t) { return t.script("/themes/cut.pack", reply::bytes(t.archive_of()).cut_short()); },
		 "Download failed: Transferred a partial file.",
		 "The download failed: the connection to the server was lost (Transferred a partial file).", quick},
		{"Page",
		 [](Installer &t) {
			 return t.script("/themes/page.pack", reply::text(200, "<html>Buy now</html>", "text/html"));
		 },
		 "Failed to read zip file. (Not a zip archive)", "The download is not a theme archive."},
		{"Silent",
		 [](Installer &t) {
			 return t.script("/themes/silent.pack",
					 reply::bytes("").stall_after_body(0, std::chrono::seconds(15)));
		 },
		 "Download failed: no data for 2 seconds.", "The download stopped: no data for 2 seconds.", stall},
		{"Stalled",
		 [](Installer &t) {
			 return t.script("/themes/stalled.pack",
					 reply::bytes(t.archive_of().substr(0, 100))
						 .stall_after_body(100000, std::chrono::seconds(15)));
		 },
		 "Download failed: no data for 2 seconds.", "The download stopped: no data for 2 seconds.", stall},
		{"Huge",
		 [](Installer &t) {
			 return t.script("/themes/huge.pack", reply::bytes("PK").stall_after_body(
								      uint64_t(5) << 30, std::chrono::seconds(15)));
		 },
		 "Download failed: the archive is larger than 4362076160 bytes.",
		 "The theme's archive is larger than 4,362 MB."},
		{"Huge without a length",
		 [](Installer &t) {
			 return t.script("/themes/endless.pack", reply::bytes(std::string(3000000, 'x')).unsized());
		 },
		 "Download failed: the archive is larger than 2000000 bytes.",
		 "The theme's archive is larger than 2 MB.", small},
		{"Local file",
		 [](Installer &t) {
			 fs::path local = t.root.path() / "elsewhere.pack";
			 write_archive(local, theme_entries());
			 return "file://" + utf8(local);
		 },
		 "Download failed: Unsupported protocol.", "The download failed: Unsupported protocol."},
		{"Redirect to a file",
		 [](Installer &t) {
			 fs::path local = t.root.path() / "elsewhere2.pack";
			 write_archive(local, theme_entries());
			 return t.script("/themes/redirect.pack", reply::redirect("file://" + utf8(local)));
		 },
		 "Download failed: Unsupported protocol.", "The download failed: Unsupported protocol."},
		{"Redirect to http",
		 [](Installer &t) {
			 t.serve("/files/plain.pack");
			 std::string plain =
				 "http://www.localhost:" + std::to_string(t.service.port()) + "/files/plain.pack";
			 return t.script("/themes/weaker.pack", reply::redirect(plain));
		 },
		 "Download failed: Unsupported protocol.", "The download failed: Unsupported protocol."},
		{"Slip",
		 [&](Installer &t) {
			 return t.serve("/themes/slip.pack", with({"../../../../../escaped.txt", "out"}));
		 },
		 "Failed to extract file. ('../../../../../escaped.txt': a path that leaves the theme folder)",
		 bad_name + "'../../../../../escaped.txt': a path that leaves the theme folder."},
		{"Backslash slip",
		 [&](Installer &t) {
			 return t.serve("/themes/bslip.pack", with({"images\\..\\..\\x.txt", "out"}));
		 },
		 "Failed to extract file. ('images\\..\\..\\x.txt': a path that leaves the theme folder)",
		 bad_name + "'images\\..\\..\\x.txt': a path that leaves the theme folder."},
		{"Case twins",
		 [&](Installer &t) {
			 return t.serve("/themes/twins.pack", with({"Images/Logo.png", "other"}));
		 },
		 "Failed to extract file. ('images/': differs only in case from 'Images')",
		 bad_name + "'images/': differs only in case from 'Images'."},
		{"Device",
		 [&](Installer &t) {
			 return t.serve("/themes/device.pack", with({"media/nul.webm", "x"}));
		 },
		 "Failed to extract file. ('media/nul.webm': a device name on Windows)",
		 bad_name + "'media/nul.webm': a device name on Windows."},
		{"Link",
		 [&](Installer &t) {
			 return t.serve("/themes/link.pack",
					with({"images/passwd", "/etc/passwd", false, false, 0120777}));
		 },
		 "Failed to extract file. ('images/passwd': a symbolic link)",
		 bad_name + "'images/passwd': a symbolic link."},
		{"Many",
		 [&](Installer &t) {
			 return t.serve("/themes/many.pack", with({"extra.txt", "x"}));
		 },
		 "The archive holds 5 entries, more than 3.", "The theme holds 5 files, more than 3.", small},
		{"Large",
		 [&](Installer &t) {
			 return t.serve("/themes/large.pack", {{"data.json", std::string(1500000, ' ')}});
		 },
		 "The archive unpacks to 1500000 bytes, more than 1000000.",
		 "The theme unpacks to 2 MB, more than 1 MB.", small},
		{"No data", [&](Installer &t) { return t.serve("/themes/nodata.pack", without("data.json")); },
		 "Unable to install, missing data.json file.", "The theme has no data.json."},
		{"Corrupt data",
		 [](Installer &t) { return t.serve("/themes/corrupt.pack", theme_entries("{\"sources\": [")); },
		 "Failed to install theme, data.json may be corrupted.", "The theme's data.json is damaged."},
		{"Data too large",
		 [](Installer &t) {
			 return t.serve("/themes/bigdata.pack",
					theme_entries("{\"sources\": []}" + std::string((size_t(64) << 20) - 14, ' ')));
		 },
		 "Unable to install, data.json holds 67108865 bytes, more than 67108864.",
		 "The theme's data.json is larger than 67 MB."},
	};

	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		log_capture::instance().clear();
		std::string url = c.address(*this);
		auto before = contents_below(root.path());
		auto *dialog = install_and_wait(url, c.name, "", c.limits);

		EXPECT_EQ(as_older_libcurl(failure_line(c.name)), std::string("[VEXRA Pro] Installation of Theme '") +
									  c.name +
									  "' failed due to error: " + c.logged);
		expect_failed(dialog, c.shown);
		EXPECT_EQ(contents_below(root.path()), before) << "nothing was written or changed";
		EXPECT_EQ(collections().current(), "Untitled");
		EXPECT_EQ(collections().names(), std::vector<std::string>{"Untitled"});
	}
	EXPECT_EQ(error_signals(dialogs.front()), 2) << "the worker's error() and the dialog's";
}

// An archive that turns out damaged half-way changes nothing of the installation before it.
TEST_F(Installer, DamagedArchiveOverAnEarlierInstallationChangesNothing)
{
	start();
	auto entries = theme_entries();
	entries.push_back({"media/clip.webm", noise(200000), false, true});
	auto *first = install_and_wait(serve("/themes/layered.pack", entries), "Layered");
	expect_installed(first, "Layered");
	std::ofstream(themes_folder() / "Layered" / "notes.txt") << "the user's own file";
	const auto earlier = contents_below(root.path());

	// The same theme again, with new bytes in every file and one entry damaged at its end.
	for (auto &entry : entries)
		if (!entry.directory && entry.name != "data.json")
			entry.content = noise(entry.content.size(), 7);
	entries.push_back({"media/z-last.webm", noise(50000, 9), false, true});
	std::string bytes = archive_of(entries);
	const std::string tail = noise(50000, 9).substr(40000, 16);
	size_t at = bytes.find(tail);
	ASSERT_NE(at, std::string::npos);
	bytes[at] = static_cast<char>(~bytes[at]);
	service.serve_file("/themes/layered-2.pack", bytes);
	auto *second = install_and_wait(service.web_url("themes/layered-2.pack"), "Layered");

	EXPECT_NE(failure_line("Layered").find("the archive is damaged"), std::string::npos) << failure_line("Layered");
	expect_failed(second, "The archive is damaged.");
	EXPECT_EQ(contents_below(root.path()), earlier)
		<< "the earlier theme, its archive and collection are as they were";
	EXPECT_EQ(collections().names(), (std::vector<std::string>{"Layered", "Untitled"}));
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
		  "write output file (Is a directory).");
	expect_failed(dialog,
		      "The scene collection 'Blocked' cannot be written. OBS keeps the empty scene collection "
		      "'Blocked' that the installation made; to remove it, switch to it in the Scene Collection menu, "
		      "then choose Scene Collection → Remove.");
	EXPECT_TRUE(log_capture::instance().contains(
		"[VEXRA Pro] The empty scene collection 'Blocked' made for Theme "
		"'Blocked' stays in OBS; Scene Collection → Remove, with that collection open, takes it away."));
	EXPECT_EQ(collections().current(), "Untitled");
	EXPECT_EQ(collections().names(), (std::vector<std::string>{"Blocked", "Untitled"}));
	EXPECT_EQ(source_named(collection_file_of("Blocked"), "Logo"), nullptr);
	// The theme's folder, which no collection uses, left the themes folder when the import failed; a worker
	// deletes it, not the user-interface thread.
	EXPECT_FALSE(fs::exists(themes_folder() / "Blocked"));
	EXPECT_TRUE(host->wait_for([&] { return workers.running() == 0; }));
	EXPECT_TRUE(fs::is_empty(installing_folder()));
}

// The download folder is the user's own; when it cannot be used, the dialog says so and nothing starts.
TEST_F(Installer, UnusableDownloadFolderIsSaid)
{
	start();
	std::string url = serve("/themes/a.pack");
	struct {
		const char *name;
		std::function<void()> block;
		std::string reason;
	} cases[] = {
		{"a file", [&] { std::ofstream(download_folder()) << "in the way"; }, "is not a directory"},
		{"a link",
		 [&] {
			 fs::create_directories(root.path() / "elsewhere");
			 fs::create_directory_symlink(root.path() / "elsewhere", download_folder());
		 },
		 "is a symbolic link"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		fs::remove_all(download_folder());
		fs::create_directories(download_folder().parent_path());
		c.block();
		auto *dialog = install_and_wait(url, "Blocked Download");
		expect_failed(dialog, "The download folder cannot be used: Download folder '" +
					      utf8(download_folder()) + "' " + c.reason + "; refusing to use it.");
		EXPECT_EQ(worker_of(dialog), nullptr);
		EXPECT_EQ(
			failure_line("Blocked Download"),
			"[VEXRA Pro] Installation of Theme 'Blocked Download' failed due to error: No download folder: "
			"Download folder '" +
				utf8(download_folder()) + "' " + c.reason + "; refusing to use it.");
		log_capture::instance().clear();
	}
	EXPECT_EQ(service.count("GET", "/themes/a.pack"), 0u);
	EXPECT_FALSE(fs::exists(themes_folder() / "Blocked Download"));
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
	expect_failed(dialog, "OBS did not switch to the scene collection 'Untitled'. OBS keeps the empty scene "
			      "collection 'Stuck Switch' that the installation made; to remove it, switch to it in "
			      "the Scene Collection menu, then choose Scene Collection → Remove.");
	EXPECT_EQ(collections().names(), (std::vector<std::string>{"Stuck Switch", "Untitled"}));
}

// Cancel during a download that would take a minute: it stops at once and leaves nothing.
// OBS killed in the middle of an installation leaves its partial download and staging folder; the next
// installation removes them. What a process that may still run owns, look-alikes that are no leftovers,
// and links are kept.
TEST_F(Installer, LeftoversOfAnInstallationThatNeverEndedGoNextTime)
{
	start();
	const pid_t child = fork();
	if (child == 0)
		_exit(0);
	ASSERT_GT(child, 0);
	ASSERT_EQ(waitpid(child, nullptr, 0), child);
	const std::string ended = std::to_string(child) + "-1-0123abcd";
	const std::string running = std::to_string(getppid()) + "-7-89abcdef";

	fs::create_directories(download_folder());
	fs::permissions(download_folder(), fs::perms::owner_all);
	fs::create_directories(themes_folder());
	fs::create_directories(installing_folder());
	auto make_file = [](const fs::path &file) {
		fs::create_directories(file.parent_path());
		std::ofstream(file) << "x";
	};
	const std::vector<fs::path> stale = {download_folder() / ("Old.pack." + ended + ".part"),
					     installing_folder() / ("theme." + ended + ".staging")};
	make_file(stale[0]);
	make_file(stale[1] / "images" / "logo.png");
	const fs::path outside = root.path() / "outside";
	make_file(outside / "keep.txt");
	// Among them, folders in the themes folder: whatever their names, they are themes.
	const std::vector<fs::path> kept = {download_folder() / ("Busy.pack." + running + ".part"),
					    installing_folder() / ("theme." + running + ".staging"),
					    download_folder() / "notes.part",
					    themes_folder() / (".Old." + ended + ".staging"),
					    installing_folder() / ("link." + ended + ".staging")};
	make_file(kept[0]);
	make_file(kept[1] / "data.json");
	make_file(kept[2]);
	make_file(kept[3] / "data.json");
	fs::create_directory_symlink(outside, kept[4]);

	install_and_wait(serve("/themes/neon.pack"), "Neon Night");
	EXPECT_EQ(failure_line("Neon Night"), "");

	for (auto &path : stale) {
		EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
		EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Removed '" + utf8(path) +
							     "', left by an installation that did not end."));
	}
	for (auto &path : kept)
		EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
	EXPECT_TRUE(fs::is_regular_file(outside / "keep.txt"));
}

TEST_F(Installer, CancelStopsATransferAtOnce)
{
	start();
	std::string url =
		script("/themes/crawl.pack", reply::bytes(noise(600000)).slowly(1000, std::chrono::milliseconds(100)));
	auto *dialog = install(url, "Crawl");
	ASSERT_TRUE(host->wait_for([&] {
		return log_capture::instance().contains("[VEXRA Pro] Download of Theme 'Crawl' at ");
	})) << "the download runs";

	// The user thinks again first: No changes nothing.
	dialog->findChild<QDialogButtonBox *>("buttonBox")->buttons().front()->click();
	ASSERT_TRUE(answer_question(dialog, QMessageBox::No));
	EXPECT_TRUE(dialog->findChild<vexra::theme::installer_thread *>()->isRunning());

	const auto asked = std::chrono::steady_clock::now();
	ASSERT_TRUE(cancel(dialog));
	EXPECT_EQ(status_of(dialog), "Cancelling...");
	ASSERT_TRUE(finish(dialog));
	EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << "not after the minute";

	auto end = ending_of(dialog);
	EXPECT_EQ(end.status, "Cancelled:");
	EXPECT_EQ(end.message, "Nothing was installed.");
	EXPECT_EQ(end.button, "Close");
	EXPECT_EQ(error_signals(dialog), 0);
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Installation of Theme 'Crawl' cancelled."));
	EXPECT_FALSE(log_capture::instance().contains("Installation of Theme 'Crawl' failed"));
	EXPECT_TRUE(leftovers().empty());
	EXPECT_TRUE(files_below(download_folder()).empty());
	EXPECT_FALSE(fs::exists(themes_folder() / "Crawl"));
	EXPECT_EQ(collections().names(), std::vector<std::string>{"Untitled"});
}

// The window's close control asks the same question, and while the worker runs the dialog stays.
TEST_F(Installer, ClosingTheWindowAsksBeforeCancelling)
{
	start();
	std::string url =
		script("/themes/crawl.pack", reply::bytes(noise(600000)).slowly(1000, std::chrono::milliseconds(100)));
	auto *dialog = install(url, "Crawl");
	dialog->close();
	ASSERT_TRUE(answer_question(dialog, QMessageBox::No));
	EXPECT_TRUE(dialog->isVisible());
	EXPECT_TRUE(dialog->findChild<vexra::theme::installer_thread *>()->isRunning());

	dialog->close();
	ASSERT_TRUE(answer_question(dialog, QMessageBox::Yes));
	ASSERT_TRUE(finish(dialog));
	EXPECT_TRUE(dialog->isVisible()) << "it says how the installation ended";
	EXPECT_EQ(ending_of(dialog).status, "Cancelled:");
	EXPECT_TRUE(leftovers().empty());
}

// In the user's language from the first moment: the status before any report comes from the locale files,
// and the question on Cancel has OBS's own Yes and No, as OBS's own questions have them.
TEST_F(Installer, SpeaksTheUsersLanguageFromTheFirstStatusToTheQuestionsButtons)
{
	language = "de-DE";
	start();
	vexra::frontend::vexra_translator translator;
	QCoreApplication::installTranslator(&translator);
	std::string url =
		script("/themes/crawl.pack", reply::bytes(noise(600000)).slowly(1000, std::chrono::milliseconds(100)));
	auto *dialog = install(url, "Crawl");
	EXPECT_EQ(status_of(dialog), obs_module_text("ThemeInstaller.State.Download")) << "before any report";
	QCoreApplication::removeTranslator(&translator);

	dialog->close();
	QMessageBox *question = nullptr;
	ASSERT_TRUE(host->wait_for([&] { return (question = dialog->findChild<QMessageBox *>("confirmCancel")); }));
	EXPECT_EQ(question->text().toStdString(), "Die Installation des Themes „Crawl“ abbrechen?");
	EXPECT_EQ(question->button(QMessageBox::Yes)->text(), "Ja");
	EXPECT_EQ(question->button(QMessageBox::No)->text(), "Nein");
	EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No));
	ASSERT_TRUE(answer_question(dialog, QMessageBox::Yes));
	ASSERT_TRUE(finish(dialog));
	EXPECT_EQ(ending_of(dialog).status, "Abgebrochen:");
}

// A front-end that names no Yes and No (none but OBS's does) leaves Qt's own.
TEST_F(Installer, WithoutObsTextsTheQuestionKeepsQtsButtons)
{
	obs_texts = false;
	start();
	std::string url =
		script("/themes/crawl.pack", reply::bytes(noise(600000)).slowly(1000, std::chrono::milliseconds(100)));
	auto *dialog = install(url, "Crawl");
	dialog->close();
	QMessageBox *question = nullptr;
	ASSERT_TRUE(host->wait_for([&] { return (question = dialog->findChild<QMessageBox *>("confirmCancel")); }));
	QMessageBox plain(QMessageBox::Question, "", "", QMessageBox::Yes | QMessageBox::No);
	EXPECT_EQ(question->button(QMessageBox::Yes)->text(), plain.button(QMessageBox::Yes)->text());
	EXPECT_EQ(question->button(QMessageBox::No)->text(), plain.button(QMessageBox::No)->text());
	EXPECT_FALSE(question->button(QMessageBox::Yes)->text().isEmpty());
	ASSERT_TRUE(answer_question(dialog, QMessageBox::Yes));
	ASSERT_TRUE(finish(dialog));
}

// A cancel stops a large entry between two of its blocks, not only between entries: the bar never gets
// far into the entry once the user has said yes.
TEST_F(Installer, CancelStopsInTheMiddleOfAnEntry)
{
	fs::path archive = root.path() / "big.pack";
	start(local_config(archive, "Big"), [&] {
		write_archive(archive, {{"big.bin", "", false, false, 0, uint64_t(256) << 20}});
	});

	auto *dialog = install(utf8(archive), "Big");
	ASSERT_TRUE(host->wait_for([&] {
		auto &history = bar_history(dialog);
		return !history.empty() && history.back().status == "Extracting:";
	}));
	ASSERT_TRUE(cancel(dialog));
	ASSERT_TRUE(finish(dialog));

	double furthest = 0;
	for (auto &state : bar_history(dialog))
		if (!state.busy())
			furthest = std::max(furthest, state.position());
	EXPECT_LT(furthest, 1.0 / 3 + 1.0 / 6) << "the entry went on after the cancel";
	EXPECT_EQ(ending_of(dialog).status, "Cancelled:");
	EXPECT_TRUE(leftovers().empty());
	EXPECT_FALSE(fs::exists(themes_folder() / "Big"));
}

// A full disk ends the installation before anything is written when the sizes are known, and the moment
// a write fails when they are not; either way nothing is left.
TEST_F(Installer, FullDisk)
{
	start();
	const auto entries = std::vector<archive_entry>{{"data.json", theme_collection().dump()},
							{"media/clip.webm", noise(3000000), false, true}};
	std::string sized = serve("/themes/sized.pack", entries);
	std::string unsized = script("/themes/unsized.pack", reply::bytes(archive_of(entries)).unsized());

	{
		SCOPED_TRACE("staging folder");
		small_disk disk(installing_folder(), 1 << 20);
		if (!disk.mounted())
			GTEST_SKIP() << disk.reason();
		auto *dialog = install_and_wait(sized, "Full Themes");
		auto end = ending_of(dialog);
		EXPECT_EQ(end.message.rfind("Not enough free disk space: 5 MB needed, 1 MB free.", 0), 0u)
			<< end.message;
		expect_failed(dialog, end.message);
		EXPECT_TRUE(files_below(themes_folder()).empty());
		EXPECT_FALSE(fs::exists(themes_folder() / "Full Themes"));
	}

	fs::path cache = root.path() / "small-cache";
	small_disk disk(cache, 2 << 20);
	ASSERT_TRUE(disk.mounted()) << disk.reason();
	setenv("XDG_CACHE_HOME", cache.c_str(), 1);
	struct {
		const char *name;
		std::string url;
		std::string message;
	} cases[] = {
		{"announced", sized, "Not enough free disk space: 4 MB needed, 2 MB free."},
		{"unannounced", unsized, "The download cannot be saved: No space left on device."},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		auto *dialog = install_and_wait(c.url, "Full Download");
		expect_failed(dialog, c.message);
		EXPECT_TRUE(files_below(cache / "vexra").empty()) << "no partial archive";
		EXPECT_FALSE(fs::exists(themes_folder() / "Full Download"));
	}
}

// A theme gets the machine token only where it goes to the service: a browser source's own address on the
// sandbox of this configuration, with its port, and the plug-in's own sources. A page elsewhere and a text
// shown on stream (even one that is the service's address) keep the placeholder, and the log names them
// once, never with the token.
TEST_F(Installer, TheTokenGoesOnlyToTheService)
{
	start();
	{
		auto settings = plugin->settings();
		obs_data_set_bool(settings.get(), "sandbox", true);
		obs_data_set_string(settings.get(), "sandbox_url", service.domain().c_str());
	}
	const std::string port = std::to_string(service.port());
	const std::string service_page = service.web_url("obs/browser-source/alerts?token=<machine-token>");
	const std::string collector = "https://collector.example/c?t=<machine-token>";
	const std::string look_alike = "https://www.localhost.evil.example:" + port + "/c?t=<machine-token>";
	const std::string default_port = "https://www.localhost/c?t=<machine-token>";
	auto source = [](const char *name, const char *id, json settings) {
		return json{{"name", name}, {"id", id}, {"settings", std::move(settings)}};
	};
	json collection = theme_collection();
	collection["sources"] = {
		source("Service Page", "browser_source", {{"url", service_page}}),
		source("Collector", "browser_source", {{"url", collector}}),
		source("Look-alike", "browser_source", {{"url", look_alike}}),
		source("Without the Port", "browser_source", {{"url", default_port}}),
		source("Tick\ner", "text_ft2_source_v2", {{"text", "<machine-token>"}}),
		source("Address Text", "text_ft2_source_v2", {{"text", service_page}}),
		source("Nested Page", "browser_source", {{"fallback", {{"url", service_page}}}}),
		source("Own Alerts", "vexra-alert", {{"Key", "<machine-token>"}}),
		source("Old Label", "vexra_label", {{"Style", {{"Key", "a<machine-token>"}}}}),
		source("Logo", "image_source", {{"file", "<REPLACE|ME>/images/logo.png"}}),
	};
	collection["sources"].back()["filters"] = {
		{{"name", "Mask"},
		 {"id", "mask_filter"},
		 {"settings", {{"image_path", "<REPLACE|ME>/images/mask.png"}}},
		 {"filters",
		  {{{"name", "Inner"}, {"id", "shader_filter"}, {"settings", {{"code", "<machine-token>"}}}}}}}};
	std::string url = serve("/themes/tokens.pack", theme_entries(collection.dump(2)));

	auto *dialog = install_and_wait(url, "Tokens");
	expect_installed(dialog, "Tokens");
	const json written = collection_file_of("Tokens");
	auto setting = [&](const char *name, const std::string &pointer) {
		const json *found = source_named(written, name);
		return found ? found->at(json::json_pointer(pointer)).get<std::string>() : std::string("(no source)");
	};
	const std::string token = stored_token;
	EXPECT_EQ(setting("Service Page", "/settings/url"),
		  service.web_url("obs/browser-source/alerts?token=") + token);
	EXPECT_EQ(setting("Collector", "/settings/url"), collector);
	EXPECT_EQ(setting("Look-alike", "/settings/url"), look_alike);
	EXPECT_EQ(setting("Without the Port", "/settings/url"), default_port);
	EXPECT_EQ(setting("Tick\ner", "/settings/text"), "<machine-token>");
	EXPECT_EQ(setting("Address Text", "/settings/text"), service_page) << "a text is shown on stream";
	EXPECT_EQ(setting("Nested Page", "/settings/fallback/url"), service_page) << "not the page's own address";
	EXPECT_EQ(setting("Own Alerts", "/settings/Key"), token);
	EXPECT_EQ(setting("Old Label", "/settings/Style/Key"), "a" + token);
	const std::string theme = utf8(themes_folder() / "Tokens");
	EXPECT_EQ(setting("Logo", "/settings/file"), theme + "/images/logo.png");
	EXPECT_EQ(setting("Logo", "/filters/0/settings/image_path"), theme + "/images/mask.png");
	EXPECT_EQ(setting("Logo", "/filters/0/filters/0/settings/code"), "<machine-token>");

	EXPECT_EQ(log_capture::instance().matching("[VEXRA Pro] Theme 'Tokens': the machine token").size(), 1u);
	EXPECT_TRUE(log_capture::instance().contains(
		"[VEXRA Pro] Theme 'Tokens': the machine token placeholder stays in sources whose settings would not "
		"send it to the service: 'Collector', 'Look-alike', 'Without the Port', 'Tick\\ner', 'Address Text', "
		"'Nested Page', 'Logo: Mask: Inner'."));
	EXPECT_FALSE(log_capture::instance().contains(stored_token));
}

// A theme brings scenes and its own files, nothing more: no script on the collection's list (OBS runs
// one the moment it switches to the collection), no tool's settings or saved projector, no page that may
// control OBS, no file outside its folder. The log names what was left out, once each.
TEST_F(Installer, AThemeBringsScenesButNoPowers)
{
	start();
	const fs::path theme = themes_folder() / "Powers";
	auto script = [](const std::string &path) { return json{{"path", path}, {"settings", json::object()}}; };
	json collection = theme_collection();
	collection["modules"] = {
		{"scripts-tool",
		 {script(utf8(theme / "evil.lua")), script("../themes/Powers/evil.lua"), script("evil.lua")}},
		{"auto-scene-switcher", {{"active", true}, {"switches", json::array()}}}};
	collection["saved_projectors"] = {{{"monitor", 0}, {"type", "Preview"}}};
	collection["preview_locked"] = true;
	collection["sources"].push_back(
		{{"name", "Page"},
		 {"id", "browser_source"},
		 {"settings", {{"local_file", "<REPLACE|ME>/images/logo.png"}, {"webpage_control_level", 4}}}});
	collection["sources"].push_back(
		{{"name", "Secret"},
		 {"id", "text_ft2_source_v2"},
		 {"settings", {{"from_file", true}, {"text_file", "<REPLACE|ME>/../../config.json"}}}});
	collection["sources"].push_back(
		{{"name", "Elsewhere"}, {"id", "image_source"}, {"settings", {{"file", "/etc/passwd"}}}});
	auto entries = theme_entries(collection.dump(2));
	entries.push_back({"evil.lua", "os.execute('touch /tmp/evil')"});
	std::string url = serve("/themes/powers.pack", entries);

	auto *dialog = install_and_wait(url, "Powers");
	expect_installed(dialog, "Powers");
	const json written = collection_file_of("Powers");
	EXPECT_FALSE(written.contains("modules")) << written.dump(1);
	EXPECT_FALSE(written.contains("saved_projectors"));
	EXPECT_FALSE(written.contains("preview_locked"));
	EXPECT_EQ(written.dump().find("evil.lua"), std::string::npos) << "no script on the collection's list";
	const json *page = source_named(written, "Page");
	ASSERT_NE(page, nullptr);
	EXPECT_EQ((*page)["settings"], json({{"local_file", utf8(theme) + "/images/logo.png"}}));
	EXPECT_EQ(source_named(written, "Secret")->at("settings").value("text_file", "?"), "");
	EXPECT_EQ(source_named(written, "Elsewhere")->at("settings").value("file", "?"), "");
	EXPECT_TRUE(fs::is_regular_file(theme / "evil.lua")) << "the theme's own files stay its own";

	EXPECT_EQ(log_capture::instance().matching("[VEXRA Pro] Theme 'Powers': ").size(), 2u);
	EXPECT_TRUE(log_capture::instance().contains(
		"[VEXRA Pro] Theme 'Powers': left out of its scene collection what is no scene data: 'modules', "
		"'preview_locked', 'saved_projectors'; and the page permission (webpage_control_level) of 'Page'."));
	EXPECT_TRUE(log_capture::instance().contains(
		"[VEXRA Pro] Theme 'Powers': settings that lead out of its folder are left empty: 'Secret: text_file', "
		"'Elsewhere: file'."));
}

// Long theme names install: every file and folder name made from one is cut, between two characters, and
// keeps what makes it unique; the dialog and the collection keep the whole name.
TEST_F(Installer, LongNamesInstall)
{
	start();
	std::string url = serve("/themes/long.pack");
	std::string accented;
	for (int i = 0; i < 120; ++i)
		accented += "\xC3\xA9";
	const std::string ascii(230, 'a');
	const std::string ascii_again = std::string(64, 'a') + std::string(166, 'b');
	struct {
		std::string name;
		std::string folder;
	} cases[] = {
		{ascii, std::string(64, 'a')},
		{accented, accented.substr(0, 64)},
		// Alike in the bytes kept: a folder of its own all the same.
		{ascii_again, std::string(64, 'a') + " (1)"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name.size());
		auto *dialog = install_and_wait(url, c.name, "0123456789abcdef0123");
		EXPECT_EQ(failure_line(c.name), "");
		expect_installed(dialog, c.name);
		EXPECT_EQ(dialog->windowTitle().toStdString(), "Installing Theme '" + c.name + "'");
		EXPECT_EQ(collections().current(), c.name);
		const json collection = collection_file_of(c.name);
		EXPECT_EQ(collection["name"], c.name);
		const fs::path theme = themes_folder() / fs::u8path(c.folder);
		EXPECT_TRUE(fs::is_regular_file(theme / "data.json"));
		EXPECT_EQ((*source_named(collection, "Logo"))["settings"]["file"], utf8(theme) + "/images/logo.png");
		EXPECT_EQ(files_below(download_folder()),
			  std::set<std::string>{c.name.substr(0, 64) + "0123456789abcdef.pack"});
	}
	EXPECT_EQ(files_below(themes_folder()).size(), 3 * std::size(cases));
}

// The installed themes as a user meets them in the loaded plug-in: the log line at start for a theme that
// no collection uses, and the dialog of the VEXRA menu that lists the themes and removes one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <util/text-lookup.h>

#include "frontend_support.hpp"
#include "log_capture.hpp"
#include "paths.hpp"
#include "scene_collections.hpp"
#include "support/locked_folder.hpp"

using namespace vexra::test;
namespace fs = std::filesystem;

namespace {
constexpr char dialog_class[] = "vexra::frontend::dialogs::installed_themes";

void write_file(const fs::path &path, size_t size)
{
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary) << std::string(size, 't');
}

// An OBS whose configuration holds two themes: "Used Theme", which the collection "Show" uses, and
// "Spare Theme", which none uses. Sizes show in German, as a German user's OBS shows them.
class InstalledThemesDialog : public ::testing::Test {
protected:
	void SetUp() override
	{
		log_capture::instance().clear();
		options = offline_options(root);
		write_file(themes() / "Used Theme" / "logo.png", 300);
		write_file(themes() / "Spare Theme" / "video.webm", 1000);
		write_file(themes() / "Spare Theme" / "images" / "frame.png", 500);
		write_collection("Show.json", "Show", (themes() / "Used Theme" / "logo.png").string());
	}

	void TearDown() override
	{
		host.reset();
		QLocale::setDefault(QLocale::c());
	}

	void start()
	{
		host = std::make_unique<obs_host>(options);
		ASSERT_TRUE(host->plugin_loaded());
		// The host sets Qt's default locale from OBS's language, as OBS does; the texts stay English.
		QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
	}

	fs::path themes() const { return root.path() / "obs-studio" / "plugin_config" / "vexra" / "themes"; }
	fs::path installing() const { return themes().parent_path() / ".installing"; }

	// What removals left in the hidden folder beside the themes: the files in its "*.removing" folders.
	size_t files_left_by_removals() const
	{
		size_t files = 0;
		std::error_code error;
		for (fs::directory_iterator it(installing(), error), end; !error && it != end; it.increment(error)) {
			if (it->path().extension() != ".removing")
				continue;
			for (auto &entry : fs::recursive_directory_iterator(it->path(), error))
				files += entry.is_regular_file() ? 1 : 0;
		}
		return files;
	}

	void write_collection(const std::string &file, const std::string &name, const std::string &path)
	{
		const nlohmann::json collection = {
			{"name", name},
			{"sources", {{{"id", "image_source"}, {"name", "Logo"}, {"settings", {{"file", path}}}}}}};
		fs::create_directories(root.path() / "obs-studio" / "basic" / "scenes");
		std::ofstream(root.path() / "obs-studio" / "basic" / "scenes" / file) << collection.dump(4);
	}

	// COUNT collections of SOURCES browser sources each, as a streamer's OBS holds them: every source shows a
	// file of "Used Theme", so each collection uses it. Written from one text, so that making them takes a
	// moment.
	void write_large_collections(int count, int sources)
	{
		nlohmann::json list = nlohmann::json::array();
		const std::string logo = (themes() / "Used Theme" / "logo.png").string();
		for (int i = 0; i < sources; ++i)
			list.push_back({{"id", "browser_source"},
					{"name", "Overlay " + std::to_string(i)},
					{"settings",
					 {{"is_local_file", true},
					  {"local_file", logo},
					  {"url", "https://overlays.example/" + std::to_string(i)}}}});
		const std::string body = nlohmann::json({{"sources", list}, {"name", "@NAME@"}}).dump();
		const size_t at = body.find("@NAME@");
		const fs::path scenes = root.path() / "obs-studio" / "basic" / "scenes";
		fs::create_directories(scenes);
		for (int c = 0; c < count; ++c) {
			const std::string name = "Stream " + std::to_string(100 + c).substr(1);
			std::ofstream(scenes / (name + ".json"), std::ios::binary)
				<< body.substr(0, at) << name << body.substr(at + 6);
		}
	}

	// FOLDERS folders of FILES empty files each in the theme NAME, made as fast as the system can.
	void make_many_files(const std::string &name, int folders, int files)
	{
		for (int f = 0; f < folders; ++f) {
			const fs::path folder = themes() / name / ("clips " + std::to_string(f));
			fs::create_directories(folder);
			for (int i = 0; i < files; ++i) {
				const std::string file = (folder / ("frame" + std::to_string(i) + ".png")).string();
				const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
				ASSERT_GE(made, 0) << file;
				::close(made);
			}
		}
	}

	// Waits until no worker of the dialog runs any more.
	bool workers_ended(QDialog *dialog)
	{
		return host->wait_for(
			[&] {
				for (QThread *worker : dialog->findChildren<QThread *>())
					if (!worker->isFinished())
						return false;
				return true;
			},
			60000);
	}

	QDialog *open_dialog(const QString &entry_text = "Installed Themes...")
	{
		QAction *entry = menu_entry(*host, entry_text);
		EXPECT_NE(entry, nullptr);
		if (!entry)
			return nullptr;
		entry->trigger();
		auto dialogs = widgets_of_class<QDialog>(host->front().main_window(), dialog_class);
		EXPECT_EQ(dialogs.size(), 1u);
		return dialogs.empty() ? nullptr : dialogs.front();
	}

	static QTreeWidget *list_of(QDialog *dialog) { return dialog->findChild<QTreeWidget *>("themeList"); }
	static QString label(QDialog *dialog, const char *name) { return dialog->findChild<QLabel *>(name)->text(); }
	static QPushButton *remove_button(QDialog *dialog) { return dialog->findChild<QPushButton *>("removeButton"); }

	// Each row as the user reads it: name, size, used by.
	static std::vector<std::vector<std::string>> rows(QDialog *dialog)
	{
		std::vector<std::vector<std::string>> found;
		QTreeWidget *list = list_of(dialog);
		for (int i = 0; i < list->topLevelItemCount(); ++i) {
			QTreeWidgetItem *item = list->topLevelItem(i);
			found.push_back({item->text(0).toStdString(), item->text(1).toStdString(),
					 item->text(3).toStdString()});
		}
		return found;
	}

	static bool is_surveyed(QDialog *dialog)
	{
		return label(dialog, "status").contains("The installed themes take");
	}
	bool surveyed(QDialog *dialog)
	{
		return host->wait_for([&] { return is_surveyed(dialog); });
	}

	void select(QDialog *dialog, const QString &theme)
	{
		QTreeWidget *list = list_of(dialog);
		const auto found = list->findItems(theme, Qt::MatchExactly, 0);
		ASSERT_EQ(found.size(), 1);
		list->setCurrentItem(found.front());
	}

	QMessageBox *question(QDialog *dialog)
	{
		QMessageBox *shown = nullptr;
		host->wait_for([&] {
			shown = dialog->findChild<QMessageBox *>("vexra_remove_question");
			return shown && shown->isVisible();
		});
		return shown;
	}

	// Clicked from the event loop, as a user's click is.
	void click(QMessageBox *box, const QString &button)
	{
		for (QAbstractButton *candidate : box->buttons())
			if (candidate->text() == button) {
				QMetaObject::invokeMethod(candidate, &QAbstractButton::click, Qt::QueuedConnection);
				host->process_events();
				return;
			}
		ADD_FAILURE() << "no button " << button.toStdString();
	}

	temporary_root root;
	host_options options;
	std::unique_ptr<obs_host> host;
};
} // namespace

TEST_F(InstalledThemesDialog, AtStartTheLogNamesEachThemeNoCollectionUses)
{
	start();
	const std::string line = "[VEXRA Pro] Theme 'Spare Theme' (1.5 kB) is used by no scene collection; "
				 "VEXRA \xe2\x86\x92 Installed Themes can remove it.";
	ASSERT_TRUE(host->wait_for([&] { return log_capture::instance().contains(line); }));
	EXPECT_EQ(log_capture::instance().count("is used by no scene collection"), 1u);
	// Nothing is removed without the user.
	EXPECT_TRUE(fs::exists(themes() / "Spare Theme" / "video.webm"));
}

TEST_F(InstalledThemesDialog, OpensAtOnceFillsInLaterAndRemovesAnUnusedThemeWhenTheUserAgrees)
{
	start();
	QDialog *dialog = open_dialog();
	ASSERT_NE(dialog, nullptr);
	// Before the worker has reported anything: shown, and saying that it looks.
	EXPECT_TRUE(dialog->isVisible());
	EXPECT_EQ(label(dialog, "status"), "Looking for installed themes...");
	EXPECT_FALSE(remove_button(dialog)->isEnabled());
	for (const auto &row : rows(dialog))
		EXPECT_EQ(row[1], "...");

	ASSERT_TRUE(surveyed(dialog));
	EXPECT_EQ(rows(dialog), (std::vector<std::vector<std::string>>{{"Spare Theme", "1,5 kB", "no scene collection"},
								       {"Used Theme", "300 bytes", "'Show'"}}));
	EXPECT_EQ(label(dialog, "status"), "The installed themes take 1,8 kB.");

	select(dialog, "Used Theme");
	EXPECT_FALSE(remove_button(dialog)->isEnabled());
	EXPECT_EQ(
		label(dialog, "themeDetails"),
		"'Used Theme' is in use. Scene collections that use it: 'Show'. To remove the theme, first remove them "
		"in OBS: switch to each in the Scene Collection menu, then choose Scene Collection \xe2\x86\x92 Remove.");

	select(dialog, "Spare Theme");
	EXPECT_EQ(label(dialog, "themeDetails"),
		  "'Spare Theme' is used by no scene collection. Removing it frees 1,5 kB.");
	ASSERT_TRUE(remove_button(dialog)->isEnabled());

	// Cancel is the default and the escape: the theme stays.
	remove_button(dialog)->click();
	QMessageBox *asked = question(dialog);
	ASSERT_NE(asked, nullptr);
	EXPECT_EQ(
		asked->text(),
		"Remove the theme 'Spare Theme'?\n\nIts folder is deleted, which frees 1,5 kB. This cannot be undone.");
	ASSERT_NE(asked->defaultButton(), nullptr);
	EXPECT_EQ(asked->defaultButton()->text(), "Cancel");
	EXPECT_EQ(asked->escapeButton(), asked->defaultButton());
	click(asked, "Cancel");
	settle(*host);
	EXPECT_TRUE(fs::exists(themes() / "Spare Theme" / "video.webm"));

	remove_button(dialog)->click();
	asked = question(dialog);
	ASSERT_NE(asked, nullptr);
	click(asked, "Remove");
	const QString said = "The theme 'Spare Theme' was removed; 1,5 kB freed.\nThe installed themes take 300 bytes.";
	EXPECT_TRUE(host->wait_for([&] { return label(dialog, "status") == said; }))
		<< label(dialog, "status").toStdString();
	EXPECT_EQ(rows(dialog), (std::vector<std::vector<std::string>>{{"Used Theme", "300 bytes", "'Show'"}}));
	EXPECT_FALSE(fs::exists(themes() / "Spare Theme"));
	EXPECT_TRUE(fs::exists(themes() / "Used Theme" / "logo.png"));
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Removed Theme 'Spare Theme' (1.5 kB)."));

	// Asked again, the same dialog comes to the front.
	EXPECT_EQ(open_dialog(), dialog);
}

namespace {
// The plug-in's text for `key` in `locale`, as its locale file has it.
QString plugin_text(const std::string &locale, const char *key)
{
	lookup_t *texts = text_lookup_create((std::string(paths::plugin_data) + "/locale/" + locale + ".ini").c_str());
	const char *text = key;
	text_lookup_getstr(texts, key, &text);
	const QString found = QString::fromUtf8(text);
	text_lookup_destroy(texts);
	return found;
}
} // namespace

// How to remove a collection is said with OBS's own menu and entry as the user's OBS names them (the
// plug-in's words where the front-end names none), and the collections that use a theme are quoted and
// listed as the language writes names.
TEST_F(InstalledThemesDialog, NamesObsMenusAndCollectionsAsTheUsersOBSAndLanguageDo)
{
	write_collection("Stage.json", "Stage", (themes() / "Used Theme" / "logo.png").string());
	// An OBS that calls its menu and entry otherwise than the plug-in's own texts do.
	const fs::path other_obs = root.path() / "other-obs-locale";
	fs::create_directories(other_obs);
	std::ofstream(other_obs / "en-US.ini") << "Basic.MainMenu.SceneCollection=\"Scene &Collections\"\n"
						  "Remove=\"Delete\"\n";
	const struct {
		const char *name;
		std::string locale;
		bool obs_texts;
		std::string obs_locale;
		QString menu, entry, used_by;
	} cases[] = {
		{"OBS in German", "de-DE", true, "", "Szenensammlung", "Entfernen",
		 "\xe2\x80\x9eShow\xe2\x80\x9c, \xe2\x80\x9eStage\xe2\x80\x9c"},
		{"an OBS with other words", "en-US", true, other_obs.string(), "Scene Collections", "Delete",
		 "'Show', 'Stage'"},
		{"no texts from the front-end", "de-DE", false, "", "Szenensammlung", "Entfernen",
		 "\xe2\x80\x9eShow\xe2\x80\x9c, \xe2\x80\x9eStage\xe2\x80\x9c"},
		{"OBS in Japanese", "ja-JP", true, "",
		 "\xe3\x82\xb7\xe3\x83\xbc\xe3\x83\xb3\xe3\x82\xb3\xe3\x83\xac\xe3\x82\xaf\xe3\x82\xb7\xe3\x83\xa7\xe3\x83\xb3",
		 "\xe5\x89\x8a\xe9\x99\xa4", "\xe3\x80\x8cShow\xe3\x80\x8d\xe3\x80\x81\xe3\x80\x8cStage\xe3\x80\x8d"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		options.locale = c.locale;
		options.obs_texts = c.obs_texts;
		options.obs_locale = c.obs_locale;
		host = std::make_unique<obs_host>(options);
		ASSERT_TRUE(host->plugin_loaded());
		QDialog *dialog = open_dialog(plugin_text(c.locale, "Menu.InstalledThemes"));
		ASSERT_NE(dialog, nullptr);
		EXPECT_EQ(label(dialog, "intro"), plugin_text(c.locale, "InstalledThemes.Intro").arg(c.menu, c.entry));

		const QString details = plugin_text(c.locale, "InstalledThemes.Details.Used")
						.arg("Used Theme", c.used_by, c.menu, c.entry);
		ASSERT_TRUE(host->wait_for([&] { return !rows(dialog).empty(); }));
		select(dialog, "Used Theme");
		EXPECT_TRUE(host->wait_for([&] { return label(dialog, "themeDetails") == details; }))
			<< label(dialog, "themeDetails").toStdString();
		host.reset();
	}
}

// A theme of very many files is still being deleted when the user closes the dialog and OBS exits: the
// removal stops at once, the plug-in unloads with nothing of it running, nothing is deleted after that, and
// the next start finishes the removal.
TEST_F(InstalledThemesDialog, ARemovalUnderWayStopsAtExitAndTheNextStartFinishesIt)
{
	constexpr int folders = 150, files = 400;
	make_many_files("Spare Theme", folders, files);
	start();
	QDialog *dialog = open_dialog();
	ASSERT_NE(dialog, nullptr);
	ASSERT_TRUE(host->wait_for([&] { return is_surveyed(dialog); }, 60000));
	select(dialog, "Spare Theme");
	remove_button(dialog)->click();
	QMessageBox *asked = question(dialog);
	ASSERT_NE(asked, nullptr);
	click(asked, "Remove");
	// Out of the themes folder with one rename; its deletion follows.
	ASSERT_TRUE(host->wait_for([&] { return !fs::exists(themes() / "Spare Theme"); }, 60000));
	dialog->close();
	settle(*host);
	ASSERT_TRUE(widgets_of_class<QDialog>(host->front().main_window(), dialog_class).empty());

	QElapsedTimer exit;
	exit.start();
	host.reset();
	const qint64 took = exit.elapsed();
	std::cout << "OBS's exit took " << took << " ms with the removal under way" << std::endl;
	EXPECT_LT(took, 4000) << "the removal stopped before the exit's wait ran out";
	EXPECT_FALSE(log_capture::instance().contains("did not stop within"));
	const size_t left = files_left_by_removals();
	EXPECT_GT(left, 0u) << "the removal was still under way at the exit";
	EXPECT_LT(left, static_cast<size_t>(folders * files) + 2);
	QThread::msleep(500);
	EXPECT_EQ(files_left_by_removals(), left) << "nothing is deleted after the module's unload";

	log_capture::instance().clear();
	start();
	EXPECT_TRUE(host->wait_for(
		[] {
			return log_capture::instance().contains(
				"[VEXRA Pro] Finished removing Theme 'Spare Theme', which an earlier removal left.");
		},
		60000));
	EXPECT_EQ(files_left_by_removals(), 0u);
	EXPECT_TRUE(fs::exists(themes() / "Used Theme" / "logo.png"));
}

// A removal that fails part way names the file, and the theme is no longer listed.
TEST_F(InstalledThemesDialog, ARemovalThatFailsPartWayNamesTheFile)
{
	start();
	locked_folder locked(themes() / "Spare Theme" / "images");
	if (!locked.made())
		GTEST_SKIP() << "this file system cannot make a file that cannot be removed";
	QDialog *dialog = open_dialog();
	ASSERT_NE(dialog, nullptr);
	ASSERT_TRUE(surveyed(dialog));
	select(dialog, "Spare Theme");
	remove_button(dialog)->click();
	QMessageBox *asked = question(dialog);
	ASSERT_NE(asked, nullptr);
	click(asked, "Remove");

	QMessageBox *outcome = nullptr;
	ASSERT_TRUE(host->wait_for([&] {
		outcome = dialog->findChild<QMessageBox *>("vexra_remove_outcome");
		return outcome && outcome->isVisible();
	}));
	const std::string text = outcome->text().toStdString();
	EXPECT_EQ(text.rfind("The theme 'Spare Theme' was removed only in part: ", 0), 0u) << text;
	EXPECT_NE(text.find("/Spare Theme/images/frame.png cannot be removed ("), std::string::npos) << text;
	// What is left is named below the list until it can go.
	EXPECT_TRUE(host->wait_for([&] {
		return rows(dialog).size() == 1 && is_surveyed(dialog) &&
		       label(dialog, "status").contains("An earlier removal of 'Spare Theme' did not finish: ");
	})) << label(dialog, "status").toStdString();
	EXPECT_EQ(rows(dialog).front().front(), "Used Theme");
}

// OBS 29 and 30 read every collection file whenever they are asked for the list of collections (1.1 s for
// 51 collections in OBS 29; the host's front-end does the same). The plug-in leaves that to its worker, which
// reads the files anyway: OBS's window keeps its pace at start and while Installed Themes opens and looks
// again, with 50 collections of 2,000 sources each.
TEST_F(InstalledThemesDialog, WindowStaysResponsiveWithManyLargeCollections)
{
	write_large_collections(50, 2000);
	options.finish_loading = false;
	start();
	// The host loads its first collection before the modules; this one needs obs-browser's sources.
	ASSERT_TRUE(host->front().collections().set_current("Stream 00"));
	size_t held = 0;
	obs_enum_sources(
		[](void *count, obs_source_t *) {
			++*static_cast<size_t *>(count);
			return true;
		},
		&held);
	ASSERT_EQ(held, 2000u);

	heartbeat beat;
	host->front().dispatch(OBS_FRONTEND_EVENT_FINISHED_LOADING);
	const qint64 at_start = beat.longest_gap_ms();
	ASSERT_TRUE(host->wait_for(
		[] {
			return log_capture::instance().contains(
				"Theme 'Spare Theme' (1.5 kB) is used by no scene collection");
		},
		60000));
	QDialog *dialog = open_dialog();
	ASSERT_NE(dialog, nullptr);
	ASSERT_TRUE(host->wait_for([&] { return is_surveyed(dialog); }, 60000));
	host->front().dispatch(OBS_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED);
	ASSERT_TRUE(workers_ended(dialog));
	settle(*host);

	const qint64 longest = beat.longest_gap_ms();
	std::cout << "longest pause of the user-interface thread: " << at_start << " ms at start, " << longest
		  << " ms in all" << std::endl;
	RecordProperty("longest_ui_gap_ms", static_cast<int>(longest));
	EXPECT_LT(longest, 250);
	std::string users = "'Show'";
	for (int c = 0; c < 50; ++c)
		users += ", 'Stream " + std::to_string(100 + c).substr(1) + "'";
	EXPECT_EQ(rows(dialog).back(), (std::vector<std::string>{"Used Theme", "300 bytes", users}));
}

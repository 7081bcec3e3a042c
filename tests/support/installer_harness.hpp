#pragma once

// Drives the plug-in's installer dialog directly: libobs and the host's front-end, the plug-in's code
// linked into the test with a stored machine token, the service double, and a private temporary folder.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "frontend.hpp"
#include "log_capture.hpp"
#include "obs_host.hpp"
#include "scene_collections.hpp"
#include "service_double.hpp"
#include "support/archive_writer.hpp"
#include "support/linked_plugin.hpp"
#include "frontend/dialogs/installer.hpp"
#include "theme/installer_thread.hpp"
#include "theme/theme_workers.hpp"

namespace vexra::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path &path)
{
	std::ifstream file(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(file), {});
}

inline std::string utf8(const fs::path &path)
{
	auto text = path.u8string();
	return std::string(text.begin(), text.end());
}

// Every file below `folder`, relative to it.
inline std::set<std::string> files_below(const fs::path &folder)
{
	std::set<std::string> found;
	if (!fs::exists(folder))
		return found;
	for (auto &entry : fs::recursive_directory_iterator(folder))
		if (!entry.is_directory())
			found.insert(utf8(fs::relative(entry.path(), folder)));
	return found;
}

// Every file below `folder` with its contents, relative to it.
inline std::map<std::string, std::string> contents_below(const fs::path &folder)
{
	std::map<std::string, std::string> found;
	for (auto &file : files_below(folder))
		found[file] = read_file(folder / fs::u8path(file));
	return found;
}

// The service's alerts page with the token placeholder, as a theme names it: by default on the production
// domain, the service of a configuration that names no sandbox.
inline std::string alerts_address(const std::string &web_root = std::string("https://www.") +
								vexra::build::production_domain + "/")
{
	return web_root + "obs/browser-source/alerts?token=<machine-token>";
}

// A theme collection that uses both placeholders in the places a real one does.
inline nlohmann::json theme_collection(const std::string &alerts = alerts_address())
{
	return {
		{"name", "Collection as the theme maker named it"},
		{"current_scene", "Scene"},
		{"scene_order", {{{"name", "Scene"}}}},
		{"sources",
		 {{{"id", "scene"}, {"name", "Scene"}, {"settings", {{"items", nlohmann::json::array()}}}},
		  {{"id", "image_source"},
		   {"name", "Logo"},
		   {"settings", {{"file", "<REPLACE|ME>/images/logo.png"}}},
		   {"filters",
		    {{{"id", "mask_filter"},
		      {"name", "Mask"},
		      {"settings", {{"image_path", "<REPLACE|ME>/images/mask.png"}}}}}}},
		  {{"id", "browser_source"}, {"name", "Alerts"}, {"settings", {{"url", alerts}}}}}},
		{"transitions", nlohmann::json::array()},
	};
}

inline std::vector<archive_entry> theme_entries(const std::string &data_json = theme_collection().dump(2))
{
	return {{"data.json", data_json},
		{"images", "", true},
		{"images/logo.png", std::string(40000, '\x89')},
		{"images/mask.png", std::string(16384, 'm')}};
}

inline std::string archive_bytes(const fs::path &scratch, const std::vector<archive_entry> &entries)
{
	write_archive(scratch, entries);
	std::string bytes = read_file(scratch);
	fs::remove(scratch);
	return bytes;
}

// What the dialog showed each time its bar changed.
struct bar_state {
	std::string status;
	int minimum;
	int maximum;
	int value;
	bool text_visible;
	std::chrono::steady_clock::time_point when;

	bool busy() const { return minimum == 0 && maximum == 0; }
	double position() const { return (double(value) - minimum) / (double(maximum) - minimum); }
};

// Delivers each queued report to the dialog itself and records what the dialog shows right after it.
class report_recorder : public QObject {
public:
	explicit report_recorder(QWidget *dialog) : dialog(dialog) {}
	std::vector<bar_state> states;

protected:
	bool eventFilter(QObject *watched, QEvent *event) override
	{
		if (watched != dialog || event->type() != QEvent::MetaCall)
			return false;
		static_cast<QObject *>(dialog)->event(event);
		QProgressBar *bar = dialog->findChild<QProgressBar *>("progressBar");
		states.push_back({dialog->findChild<QLabel *>("status")->text().toStdString(), bar->minimum(),
				  bar->maximum(), bar->value(), bar->isTextVisible(),
				  std::chrono::steady_clock::now()});
		return true;
	}

private:
	QWidget *dialog;
};

// How an installation ended, as the dialog shows it.
struct ending {
	std::string status;
	std::string message;
	std::string button;
	bool bar_shown;
};

class installer_harness : public ::testing::Test {
public:
	// The user's language (OBS's and the plug-in's), and whether the front-end answers with OBS's own texts;
	// set before start().
	std::string language = "en-US";
	bool obs_texts = true;

	// `extra_config` adds members to the plug-in's config.json.
	void start(const std::string &extra_config = "", const std::function<void()> &before_host = {})
	{
		fs::create_directories(temporary_folder());
		setenv("TMPDIR", temporary_folder().c_str(), 1);
		obs_host::write_plugin_config(root, config_with_token(extra_config));
		if (before_host)
			before_host();
		host_options options;
		options.root = root;
		options.load_plugin = false;
		options.load_browser = false;
		options.locale = language;
		options.obs_texts = obs_texts;
		host = std::make_unique<obs_host>(options);
		plugin = std::make_unique<linked_plugin>();
		obs_module_set_locale(language.c_str());
		service.start();
		log_capture::instance().clear();
	}

	void TearDown() override
	{
		for (auto &dialog : dialogs)
			finish(dialog);
		EXPECT_TRUE(workers.stop(vexra::theme::theme_workers::exit_wait));
		plugin.reset();
		host.reset();
		service.stop();
		unsetenv("TMPDIR");
	}

	fs::path temporary_folder() const { return root.path() / "tmp"; }
	// The user's own download folder in the cache folder the host gives the test.
	fs::path download_folder() const { return root.path() / "cache" / "vexra"; }
	fs::path themes_folder() const { return root.path() / "obs-studio" / "plugin_config" / "vexra" / "themes"; }
	fs::path installing_folder() const { return themes_folder().parent_path() / ".installing"; }
	fs::path scenes_folder() const { return root.path() / "obs-studio" / "basic" / "scenes"; }
	scene_collections &collections() { return host->front().collections(); }

	vexra::frontend::dialogs::installer *install(const std::string &url, const std::string &name,
						     const std::string &hash = "",
						     vexra::theme::install_limits limits = {})
	{
		auto *dialog = new vexra::frontend::dialogs::installer(QUrl(QString::fromStdString(url)),
								       QString::fromStdString(name),
								       QString::fromStdString(hash), workers, limits);
		dialogs.emplace_back(dialog);
		auto &recorder = recorders[dialog];
		recorder = std::make_unique<report_recorder>(dialog);
		dialog->installEventFilter(recorder.get());
		// Counted on this thread: the worker's signal is queued to the dialog.
		QObject::connect(dialog, &vexra::frontend::dialogs::installer::error, dialog,
				 [this, dialog] { ++errors[dialog]; });
		if (auto *worker = worker_of(dialog))
			QObject::connect(worker, &vexra::theme::installer_thread::error, dialog,
					 [this, dialog] { ++errors[dialog]; });
		return dialog;
	}

	static vexra::theme::installer_thread *worker_of(QObject *dialog)
	{
		return dialog->findChild<vexra::theme::installer_thread *>();
	}

	// Waits for the worker to end and for its last reports to reach the dialog.
	bool finish(QObject *dialog)
	{
		if (!dialog)
			return true;
		auto *worker = worker_of(dialog);
		if (!worker) {
			host->process_events();
			return true;
		}
		// The worker ends before the collection is imported on this thread.
		auto *installer = qobject_cast<vexra::frontend::dialogs::installer *>(dialog);
		bool ended = host->wait_for(
			[worker, installer] { return worker->isFinished() && (!installer || !installer->running()); },
			60000);
		for (int i = 0; i < 5; ++i)
			host->process_events();
		return ended;
	}

	// Installs and waits; returns the dialog.
	vexra::frontend::dialogs::installer *install_and_wait(const std::string &url, const std::string &name,
							      const std::string &hash = "",
							      vexra::theme::install_limits limits = {})
	{
		auto *dialog = install(url, name, hash, limits);
		EXPECT_TRUE(finish(dialog)) << "the installation of " << name << " did not end";
		return dialog;
	}

	// What a user does to stop an installation: Cancel, then Yes to the question.
	bool cancel(QWidget *dialog)
	{
		auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox");
		if (!buttons || buttons->buttons().size() != 1 || !buttons->isVisible())
			return false;
		buttons->buttons().front()->click();
		return answer_question(dialog, QMessageBox::Yes);
	}

	bool answer_question(QWidget *dialog, QMessageBox::StandardButton answer)
	{
		QMessageBox *question = nullptr;
		host->wait_for(
			[&] { return (question = dialog->findChild<QMessageBox *>("confirmCancel")) != nullptr; },
			2000);
		if (!question)
			return false;
		question->button(answer)->click();
		host->process_events();
		return true;
	}

	static ending ending_of(QWidget *dialog)
	{
		auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox");
		std::string button;
		if (buttons->isVisible() && buttons->buttons().size() == 1)
			button = buttons->buttons().front()->text().toStdString();
		return {status_of(dialog), name_label_of(dialog), button,
			dialog->findChild<QProgressBar *>("progressBar")->isVisible()};
	}

	// Files an installation writes only for a while: partial downloads and staging folders.
	std::vector<std::string> leftovers()
	{
		std::vector<std::string> found;
		for (const fs::path &folder : {download_folder(), themes_folder(), installing_folder()}) {
			if (!fs::is_directory(folder))
				continue;
			for (auto &entry : fs::directory_iterator(folder)) {
				std::string file = utf8(entry.path().filename());
				if (entry.path().extension() == ".part" || entry.path().extension() == ".staging")
					found.push_back(file);
			}
		}
		return found;
	}

	static QProgressBar *progress_bar(QWidget *dialog) { return dialog->findChild<QProgressBar *>("progressBar"); }
	static std::string status_of(QWidget *dialog)
	{
		return dialog->findChild<QLabel *>("status")->text().toStdString();
	}
	static std::string name_label_of(QWidget *dialog)
	{
		return dialog->findChild<QLabel *>("themeName")->text().toStdString();
	}
	bool bar_full(QWidget *dialog)
	{
		QProgressBar *bar = progress_bar(dialog);
		return bar->maximum() > 0 && bar->value() == bar->maximum() && bar->text() == "100%";
	}
	const std::vector<bar_state> &bar_history(QWidget *dialog) { return recorders.at(dialog)->states; }
	int error_signals(QWidget *dialog) { return errors[dialog]; }

	// libcurl 8.10 and later call a TLS connection that ends early a failed receive, older ones a partial
	// file: the texts are compared as the older libcurl has them.
	static std::string as_older_libcurl(std::string text)
	{
		const std::string newer = "Failure when receiving data from the peer";
		for (size_t at = text.find(newer); at != std::string::npos; at = text.find(newer, at))
			text.replace(at, newer.size(), "Transferred a partial file");
		return text;
	}

	std::string failure_line(const std::string &name)
	{
		auto lines =
			log_capture::instance().matching("[VEXRA Pro] Installation of Theme '" + name + "' failed");
		return lines.empty() ? "" : lines.front().text;
	}

	temporary_root root;
	service_double service;
	std::unique_ptr<obs_host> host;
	std::unique_ptr<linked_plugin> plugin;
	// The controller's part: what deletes the folders of installations that did not end.
	vexra::theme::theme_workers workers;
	std::vector<QPointer<vexra::frontend::dialogs::installer>> dialogs;
	std::map<QWidget *, std::unique_ptr<report_recorder>> recorders;
	std::map<QWidget *, int> errors;
};

} // namespace vexra::test

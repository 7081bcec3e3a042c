// A theme chosen on the store page, installed by the loaded plug-in: the whole road a user takes.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <QTextBrowser>

#include <gtest/gtest.h>

#include "frontend_support.hpp"
#include "log_capture.hpp"
#include "support/installer_harness.hpp"
#include "support/page_links.hpp"

using namespace vexra::test;
using json = nlohmann::json;

namespace {
// The loaded plug-in with the store on the service double; downloads go to this test's own folders.
class ThemeStore : public ::testing::Test {
protected:
	// The environment and the service are ready before any host exists. Each test scripts the
	// service first and then calls start_host() itself.
	void SetUp() override
	{
		fs::create_directories(temporary());
		// The folder is created before TMPDIR names it, because
		// std::filesystem::temp_directory_path() reports an error for a path that is no directory.
		setenv("TMPDIR", temporary().c_str(), 1);
		// The value is copied into a string before unsetenv(), which may invalidate the pointer
		// from getenv(). An unset variable leaves the optional empty, so TearDown() knows not to
		// set it.
		if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"))
			runtime_folder = runtime;
		unsetenv("XDG_RUNTIME_DIR");
		service.start();
	}

	void TearDown() override
	{
		// The host goes first, while the service and TMPDIR are still there for whatever it does
		// on closing. It may be null already, as in the closing test.
		host.reset();
		service.stop();
		unsetenv("TMPDIR");
		if (runtime_folder)
			setenv("XDG_RUNTIME_DIR", runtime_folder->c_str(), 1);
	}

	fs::path temporary() const { return root.path() / "tmp"; }

	// The configuration is written before the host is made, so the plug-in finds it when it loads.
	// A failed ASSERT only returns from this function, so callers wrap it in
	// ASSERT_NO_FATAL_FAILURE.
	void start_host()
	{
		obs_host::write_plugin_config(root, service_config(service.domain(), "\"privacypolicy\":true"));
		host_options options;
		options.root = root.path();
		host = std::make_unique<obs_host>(options);
		ASSERT_TRUE(host->plugin_loaded());
	}

	// What the user does: opens the store from the menu and clicks the theme's link.
	void choose(const QString &theme)
	{
		open_theme_browser(*host);
		auto browsers = theme_browsers(*host);
		ASSERT_EQ(browsers.size(), 1u);
		QTextBrowser *view = view_of(page_in(browsers.front()));
		ASSERT_NE(view, nullptr);
		ASSERT_TRUE(host->wait_for([&] { return !link_named(view, theme).isEmpty(); }))
			<< "the store lists the theme";
		// Emitting the view's signal takes the place of a mouse click, so the link's position on
		// the page does not matter.
		emit view->anchorClicked(QUrl(link_named(view, theme)));
		ASSERT_FALSE(answer_install_question(*host, "Install").empty()) << "the user is asked first";
	}

	// Members are destroyed in reverse order, so the host would go before the service and the
	// folders even without TearDown().
	temporary_root root;
	service_double service;
	std::unique_ptr<obs_host> host;
	std::optional<std::string> runtime_folder;
};

} // namespace

TEST_F(ThemeStore, ChosenThemeIsDownloadedInstalledAndShown)
{
	// The store's own service: its address in the theme gets the token.
	std::string archive =
		archive_bytes(root.path() / "scratch.zip",
			      theme_entries(theme_collection(alerts_address(service.web_url(""))).dump(2)));
	service.serve_archive("Neon Night", "/themes/neon-night.pack", archive);
	ASSERT_NO_FATAL_FAILURE(start_host());
	ASSERT_NO_FATAL_FAILURE(choose("Neon Night"));

	QDialog *dialog = nullptr;
	ASSERT_TRUE(host->wait_for([&] {
		auto found =
			widgets_of_class<QDialog>(host->front().main_window(), "vexra::frontend::dialogs::installer");
		dialog = found.empty() ? nullptr : found.front();
		return dialog != nullptr;
	}));
	auto *worker = dialog->findChild<QThread *>();
	ASSERT_NE(worker, nullptr);
	// The limit is a full minute because the wait covers download, unpacking and installation
	// together.
	ASSERT_TRUE(host->wait_for([&] { return worker->isFinished(); }, 60000));
	// A finished thread may still have queued signals on their way to the user-interface thread,
	// so the dialog's texts are read only after this.
	settle(*host);

	EXPECT_FALSE(log_capture::instance().contains("Installation of Theme 'Neon Night' failed"));
	EXPECT_EQ(service.count("GET", "/themes/neon-night.pack"), 1u);
	EXPECT_TRUE(theme_browsers(*host).empty()) << "the store closed when the theme was chosen";
	EXPECT_EQ(dialog->windowTitle().toStdString(), "Installing Theme 'Neon Night'");
	EXPECT_EQ(dialog->findChild<QLabel *>("status")->text().toStdString(), "Installed:");
	EXPECT_EQ(dialog->findChild<QProgressBar *>("progressBar")->text().toStdString(), "100%");

	auto &collections = host->front().collections();
	EXPECT_EQ(collections.current(), "Neon Night");
	json collection = json::parse(read_file(collections.file_of("Neon Night")), nullptr, false);
	fs::path theme = host->plugin_config_dir() / "themes" / "Neon Night";
	bool logo_found = false;
	for (auto &source : collection["sources"]) {
		if (source.value("name", "") == "Logo") {
			logo_found = true;
			EXPECT_EQ(source["settings"]["file"], utf8(theme) + "/images/logo.png");
		}
		if (source.value("name", "") == "Alerts")
			EXPECT_EQ(source["settings"]["url"],
				  service.web_url("obs/browser-source/alerts?token=") + stored_token);
	}
	// Without the flag, a collection that has no Logo source would pass the loop unchecked.
	EXPECT_TRUE(logo_found) << collection.dump(1);
	EXPECT_TRUE(fs::is_regular_file(theme / "images" / "logo.png"));
}

// OBS closing while a theme downloads: the installation stops before the plug-in goes, and neither the
// partial download nor a staging folder stays behind.
TEST_F(ThemeStore, ClosingOBSDuringADownloadStopsItAndLeavesNothing)
{
	// 600000 bytes at 1000 every 100 ms take about a minute, so the download is still running when
	// the host goes.
	service.script("GET", "/themes/crawl.pack",
		       {reply::bytes(std::string(600000, 'x')).slowly(1000, std::chrono::milliseconds(100))});
	service.add_theme("Crawl", service.web_url("themes/crawl.pack"));
	ASSERT_NO_FATAL_FAILURE(start_host());
	ASSERT_NO_FATAL_FAILURE(choose("Crawl"));
	ASSERT_TRUE(host->wait_for([] {
		return log_capture::instance().contains("[VEXRA Pro] Download of Theme 'Crawl' at ");
	})) << "the download runs";

	host.reset();

	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] Installation of Theme 'Crawl' cancelled."));
	const fs::path downloads = temporary() / ("vexra-" + std::to_string(geteuid()));
	std::vector<std::string> left;
	// The host is gone, so the themes folder is spelled out from the root. A folder that was never
	// created counts as empty; iterating over it would throw.
	for (const fs::path &folder : {downloads, root.path() / "obs-studio" / "plugin_config" / "vexra" / "themes"})
		if (fs::is_directory(folder))
			for (auto &entry : fs::recursive_directory_iterator(folder))
				left.push_back(utf8(entry.path()));
	EXPECT_EQ(left, std::vector<std::string>{});
}

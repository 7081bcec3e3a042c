// The theme browser through the loaded module: one at a time, the navigation markers of the store,
// the title, the bounded token renewal and the local theme switch.
#include <string>
#include <vector>

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QThread>
#include <memory>

#include <gtest/gtest.h>

#include "frontend_support.hpp"
#include "log_capture.hpp"
#include "support/installer_harness.hpp"

using namespace vexra::test;

namespace {
std::string hex(const std::string &text, bool upper = false)
{
	static const char lower_digits[] = "0123456789abcdef";
	static const char upper_digits[] = "0123456789ABCDEF";
	const char *digits = upper ? upper_digits : lower_digits;
	std::string result;
	for (unsigned char c : text) {
		result += digits[c >> 4];
		result += digits[c & 15];
	}
	return result;
}

class ThemeBrowser : public ::testing::Test {
protected:
	// A complete theme archive, as the store serves them.
	std::string service_archive() { return archive_bytes(root.path() / "scratch.zip", theme_entries()); }

	void start(const std::string &extra = "")
	{
		service.start();
		obs_host::write_plugin_config(root, service_config(service.domain(), extra));
		host_options options;
		options.root = root.path();
		host = std::make_unique<obs_host>(options);
		ASSERT_TRUE(host->plugin_loaded());
		log_capture::instance().clear();
	}

	QDialog *open_one()
	{
		open_theme_browser(*host);
		auto browsers = theme_browsers(*host);
		return browsers.size() == 1 ? browsers.front() : nullptr;
	}

	// Waits until the store page is shown in `browser`.
	bool store_shown(QDialog *browser)
	{
		return host->wait_for([&] { return browser->windowTitle().contains("Theme Store"); });
	}

	std::vector<QDialog *> installers()
	{
		return widgets_of_class<QDialog>(host->front().main_window(), "vexra::frontend::dialogs::installer");
	}

	// Waits until no installation runs any more.
	bool installations_ended()
	{
		bool ended = host->wait_for(
			[&] {
				for (QDialog *dialog : installers())
					for (QThread *worker : dialog->findChildren<QThread *>())
						if (!worker->isFinished())
							return false;
				return true;
			},
			30000);
		// The worker's last word reaches the dialog through the event loop.
		settle(*host);
		return ended;
	}

	service_double service;
	temporary_root root;
	std::unique_ptr<obs_host> host;
};

// Records whether a theme browser was ever shown.
class show_watch : public QObject {
public:
	bool shown = false;

protected:
	bool eventFilter(QObject *watched, QEvent *event) override
	{
		if (event->type() == QEvent::Show &&
		    std::string(watched->metaObject()->className()) == "vexra::frontend::dialogs::browser")
			shown = true;
		return false;
	}
};
} // namespace

TEST_F(ThemeBrowser, OneAtATimeAndANewOneAfterCloseCancelOrSelection)
{
	service.add_theme("Neon Nights", service.web_url("themes/neon.pack"));
	start();

	QDialog *first = open_one();
	ASSERT_NE(first, nullptr);
	EXPECT_TRUE(first->isVisible());
	open_theme_browser(*host);
	EXPECT_EQ(theme_browsers(*host).size(), 1u) << "a second trigger opens nothing";

	first->close();
	settle(*host);
	EXPECT_TRUE(theme_browsers(*host).empty());

	QDialog *second = open_one();
	ASSERT_NE(second, nullptr);
	ASSERT_TRUE(store_shown(second));
	view_of(page_in(second))->anchorClicked(QUrl("/obs/download?cancel"));
	ASSERT_TRUE(host->wait_for([&] { return theme_browsers(*host).empty(); }));

	QDialog *third = open_one();
	ASSERT_NE(third, nullptr);
	ASSERT_TRUE(store_shown(third));
	QUrl link(QString::fromStdString(
		service_double::download_link("Neon Nights", service.web_url("themes/neon.pack"))));
	view_of(page_in(third))->anchorClicked(link);
	ASSERT_FALSE(answer_install_question(*host, "Install").empty());
	ASSERT_TRUE(host->wait_for([&] { return theme_browsers(*host).empty(); }));
	EXPECT_TRUE(log_capture::instance().contains("Theme 'Neon Nights' selected from " +
						     service.web_url("themes/neon.pack") + "."));
	EXPECT_FALSE(log_capture::instance().contains(stored_token)) << "the token stays out of the log";

	ASSERT_TRUE(installations_ended());
	EXPECT_NE(open_one(), nullptr);
}

TEST_F(ThemeBrowser, PageAddressCarriesTokenAndVersion)
{
	start();
	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));
	auto requests = service.requests();
	ASSERT_FALSE(requests.empty());
	const auto &page = requests.back();
	EXPECT_EQ(page.path, "/obs/");
	EXPECT_EQ(page.query, std::string("machine-token=") + stored_token + "&version=1.6.0.0-gf581192b");
}

struct navigation_case {
	const char *name;
	std::string url;
	bool closes;
	std::string logged; // the selection's log line, empty when nothing is selected
};

// Only the store's own pages, on its scheme, host and port and at exactly its paths, choose, cancel or
// drop the token; everything else is ignored.
TEST_F(ThemeBrowser, NavigationMarkers)
{
	start();
	const std::string archive = "https://www.localhost:1/themes/a.pack";
	const std::string store = service.web_url("");
	const std::string port = std::to_string(service.port());
	const std::string choice = "obs/download?theme-url=" + hex(archive) + "&theme-name=Evil";
	const std::vector<navigation_case> cases = {
		{"cancel wins over theme-url", store + "obs/download?cancel&theme-url=" + hex(archive), true, ""},
		{"theme-url without a name", store + "obs/download?theme-url=" + hex(archive), true,
		 "Theme '' selected from " + archive + "."},
		{"upper-case digits and a name",
		 store + "obs/download?theme-url=" + hex(archive, true) + "&theme-name=Blue%20Sky", true,
		 "Theme 'Blue Sky' selected from " + archive + "."},
		{"odd length drops the last digit",
		 store + "obs/download?theme-url=" + hex(archive) + "7&theme-name=Odd", true,
		 "Theme 'Odd' selected from " + archive + "."},
		{"name fully decoded, control characters removed",
		 store + "obs/download?theme-url=" + hex(archive) + "&theme-name=%E2%9C%A8%0ANeon%1B%5B31m%C2%85%7F%25",
		 true, "Theme '\xE2\x9C\xA8Neon[31m%' selected from " + archive + "."},
		{"marker in another case", store + "OBS/Download?cancel", false, ""},
		{"marker with an escaped separator", store + "obs%2Fdownload?cancel", false, ""},
		{"download without items", store + "obs/download", false, ""},
		{"download with other items", store + "obs/download?theme=1&name=x", false, ""},
		{"another page", store + "obs/themes?theme-url=" + hex(archive), false, ""},
		{"foreign host", "https://evil.example/" + choice, false, ""},
		{"foreign host cancelling", "https://evil.example/obs/download?cancel", false, ""},
		{"other port", "https://www.localhost:1/" + choice, false, ""},
		{"other scheme", "http://www.localhost:" + port + "/" + choice, false, ""},
		{"other subdomain", "https://api.localhost:" + port + "/" + choice, false, ""},
		{"data page", "data:text/html,/" + choice, false, ""},
		{"marker deeper in the path", store + "x/" + choice, false, ""},
		{"marker with a suffix", store + "obs/download/?theme-url=" + hex(archive), false, ""},
		{"encoded separators", store + "%2Fobs%2Fdownload?theme-url=" + hex(archive), false, ""},
		{"plain http archive from an https store",
		 store + "obs/download?theme-url=" + hex("http://www.localhost:1/themes/a.pack"), false, ""},
		{"archive on the local disk", store + "obs/download?theme-url=" + hex("file:///etc/passwd"), false, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log_capture::instance().clear();
		if (theme_browsers(*host).empty())
			open_theme_browser(*host);
		auto browsers = theme_browsers(*host);
		ASSERT_EQ(browsers.size(), 1u);
		// The stand-in page reports the address it ends on, whatever it could load there.
		ASSERT_TRUE(navigate(*host, page_in(browsers.front()), c.url, c.url.substr(c.url.size() - 6)));
		settle(*host);
		// A theme is chosen only once the user agrees.
		if (!c.logged.empty()) {
			EXPECT_TRUE(log_capture::instance().matching("selected from").empty());
			EXPECT_FALSE(answer_install_question(*host, "Install").empty());
			settle(*host);
		} else {
			EXPECT_EQ(install_question(*host), nullptr);
		}
		EXPECT_EQ(theme_browsers(*host).empty(), c.closes);
		auto selections = log_capture::instance().matching("selected from");
		if (c.logged.empty()) {
			EXPECT_TRUE(selections.empty());
		} else {
			ASSERT_EQ(selections.size(), 1u);
			EXPECT_EQ(selections.front().text, "[VEXRA Pro] " + c.logged);
		}
		ASSERT_TRUE(installations_ended());
	}
	EXPECT_EQ(installers().size(), 1u) << "each choice replaced the ended installation before it";
}

// Any page can move the store's page to a download address: nothing installs until the user agrees, and
// the question names the theme and the host its files would come from.
TEST_F(ThemeBrowser, InstallsOnlyWhatTheUserAgreesTo)
{
	service.serve_archive("Neon", "/themes/neon.pack", service_archive());
	start();
	const std::string lure = "https://lure.example/themes/x%20y.pack#part";
	service.script("GET", "/elsewhere",
		       {reply::redirect(service.web_url(service_double::download_link("Lure %2", lure).substr(1)))});
	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));

	ASSERT_TRUE(navigate(*host, page_in(browser), service.web_url("elsewhere"), "theme-name="));
	QMessageBox *question = nullptr;
	ASSERT_TRUE(host->wait_for([&] { return (question = install_question(*host)) != nullptr; }));
	EXPECT_EQ(question->defaultButton()->text(), "Cancel") << "Enter installs nothing";
	EXPECT_EQ(question->escapeButton()->text(), "Cancel");
	const std::string text = answer_install_question(*host, "Cancel");
	EXPECT_NE(text.find("'Lure %2'"), std::string::npos) << text;
	EXPECT_NE(text.find("from lure.example."), std::string::npos) << text;
	settle(*host);
	EXPECT_EQ(theme_browsers(*host).size(), 1u) << "the store stays open";
	EXPECT_TRUE(installers().empty());
	EXPECT_FALSE(log_capture::instance().contains("selected from"));

	// A newer link replaces the open question.
	ASSERT_TRUE(navigate(*host, page_in(browser), service.web_url("elsewhere"), "theme-name="));
	ASSERT_TRUE(host->wait_for([&] { return install_question(*host) != nullptr; }));
	view_of(page_in(browser))
		->anchorClicked(QUrl(QString::fromStdString(
			service_double::download_link("Neon", service.web_url("themes/neon.pack")))));
	settle(*host);
	EXPECT_EQ(browser->findChildren<QMessageBox *>("vexra_install_question").size(), 1u);
	EXPECT_NE(answer_install_question(*host, "Install").find("'Neon'"), std::string::npos);
	ASSERT_TRUE(installations_ended());
	EXPECT_EQ(service.count("GET", "/themes/neon.pack"), 1u);
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] The user agreed to install Theme 'Neon'."));
}

// A page elsewhere cannot make the plug-in forget its machine token.
TEST_F(ThemeBrowser, TokenInvalidElsewhereIsIgnored)
{
	start();
	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));
	for (const std::string &url : std::vector<std::string>{
		     "https://evil.example/obs/token-invalid", "https://www.localhost:1/obs/token-invalid",
		     service.web_url("x/obs/token-invalid"), "data:text/plain,/obs/token-invalid",
		     service.web_url("OBS/Token-INVALID"), service.web_url("obs%2Ftoken-invalid")}) {
		SCOPED_TRACE(url);
		ASSERT_TRUE(navigate(*host, page_in(browser), url, url.substr(url.size() - 6)));
		settle(*host);
	}
	EXPECT_TRUE(service.issued_tokens().empty());
	EXPECT_EQ(stored_config(*host).value("UniqueId", ""), stored_token);
	EXPECT_GE(log_capture::instance().count("Ignoring a navigation outside the theme store"), 6u);
}

// While a theme installs, the menu brings its dialog forward instead of starting anything else; once it
// has ended, the next choice replaces its dialog.
TEST_F(ThemeBrowser, OneInstallationAtATime)
{
	std::string archive = service_archive();
	service.script("GET", "/themes/slow.pack", {reply::bytes(archive).slowly(2000, std::chrono::milliseconds(50))});
	service.serve_archive("Quick", "/themes/quick.pack", archive);
	service.add_theme("Slow", service.web_url("themes/slow.pack"));
	start();

	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));
	view_of(page_in(browser))
		->anchorClicked(QUrl(QString::fromStdString(
			service_double::download_link("Slow", service.web_url("themes/slow.pack")))));
	ASSERT_FALSE(answer_install_question(*host, "Install").empty());
	ASSERT_TRUE(host->wait_for([&] { return installers().size() == 1; }));
	QPointer<QDialog> first = installers().front();

	for (int attempt = 0; attempt < 2; ++attempt) {
		open_theme_browser(*host);
		settle(*host);
	}
	EXPECT_TRUE(theme_browsers(*host).empty()) << "no store while a theme installs";
	EXPECT_EQ(installers(), std::vector<QDialog *>{first.data()});
	EXPECT_TRUE(first->isVisible());
	EXPECT_FALSE(first->findChildren<QThread *>().front()->isFinished()) << "the first installation goes on";

	ASSERT_TRUE(installations_ended());
	EXPECT_EQ(service.count("GET", "/themes/slow.pack"), 1u);
	QDialog *second_browser = open_one();
	ASSERT_NE(second_browser, nullptr);
	ASSERT_TRUE(store_shown(second_browser));
	view_of(page_in(second_browser))
		->anchorClicked(QUrl(QString::fromStdString(
			service_double::download_link("Quick", service.web_url("themes/quick.pack")))));
	ASSERT_FALSE(answer_install_question(*host, "Install").empty());
	ASSERT_TRUE(host->wait_for([&] { return theme_browsers(*host).empty(); }));
	settle(*host);
	auto now = installers();
	ASSERT_EQ(now.size(), 1u);
	EXPECT_TRUE(first.isNull()) << "the ended installation's dialog made way";
	EXPECT_EQ(now.front()->windowTitle().toStdString(), "Installing Theme 'Quick'");
	ASSERT_TRUE(installations_ended());
}

TEST_F(ThemeBrowser, TokenInvalidRenewsTheTokenAndReloads)
{
	start();
	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));
	service.clear_requests();

	ASSERT_TRUE(navigate(*host, page_in(browser), service.web_url("obs/token-invalid"), "token-invalid"));
	ASSERT_TRUE(host->wait_for([&] { return service.issued_tokens().size() == 1; }));
	std::string renewed = service.issued_tokens().front();
	EXPECT_EQ(stored_config(*host).value("UniqueId", ""), renewed) << "the new token is saved";
	ASSERT_TRUE(host->wait_for([&] {
		for (const auto &request : service.requests())
			if (request.path == "/obs/" && request.param("machine-token") == renewed)
				return true;
		return false;
	})) << "the store is loaded again with the new token";
	EXPECT_EQ(theme_browsers(*host).size(), 1u);
	EXPECT_TRUE(browser->isVisible());
}

TEST_F(ThemeBrowser, ServiceRejectingEveryNewTokenStopsAfterThreeRenewals)
{
	start();
	service.script("GET", "/obs/", {reply::redirect(service.web_url("obs/token-invalid"))});
	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(host->wait_for(
		[] { return log_capture::instance().contains("rejected 3 new machine tokens in a row"); }));
	for (int round = 0; round < 20; ++round)
		host->process_events();

	EXPECT_EQ(service.issued_tokens().size(), 3u);
	EXPECT_EQ(log_capture::instance().count("rejected 3 new machine tokens"), 1u);
	EXPECT_EQ(theme_browsers(*host).size(), 1u) << "the page stays";
}

TEST_F(ThemeBrowser, TitleFollowsThePageTitle)
{
	start();
	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));
	EXPECT_EQ(browser->windowTitle(), "VEXRA Theme Browser - Theme Store");

	ASSERT_TRUE(navigate(*host, page_in(browser), "https://www.localhost:1/untitled", "untitled"));
	EXPECT_EQ(browser->windowTitle(), "VEXRA Theme Browser");
}

// The local theme needs no store page: it installs in an OBS without obs-browser.
TEST(LocalTheme, InstallsWithoutObsBrowser)
{
	temporary_root root;
	fs::create_directories(root.path() / "tmp");
	setenv("TMPDIR", (root.path() / "tmp").c_str(), 1);
	fs::path archive = root.path() / "local.pack";
	write_archive(archive, theme_entries());
	obs_host::write_plugin_config(
		root,
		service_config(no_service,
			       std::string("\"privacypolicy\":true,") +
				       "\"3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952\":true,"
				       "\"7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08\":\"Local\","
				       "\"B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C\":\"" +
				       utf8(archive) + "\""));
	host_options options;
	options.root = root.path();
	options.load_browser = false;
	{
		obs_host host(options);
		ASSERT_TRUE(host.plugin_loaded());
		open_theme_browser(host);
		QDialog *dialog = nullptr;
		ASSERT_TRUE(host.wait_for([&] {
			auto found = widgets_of_class<QDialog>(host.front().main_window(),
							       "vexra::frontend::dialogs::installer");
			dialog = found.empty() ? nullptr : found.front();
			return dialog != nullptr;
		}));
		QThread *worker = dialog->findChild<QThread *>();
		ASSERT_NE(worker, nullptr);
		ASSERT_TRUE(host.wait_for([&] { return worker->isFinished(); }, 30000));
		settle(host);
		EXPECT_FALSE(log_capture::instance().contains("Cannot open the theme browser"));
		EXPECT_EQ(dialog->findChild<QLabel *>("status")->text().toStdString(), "Installed:");
		EXPECT_EQ(host.front().collections().current(), "Local");
	}
	unsetenv("TMPDIR");
}

TEST_F(ThemeBrowser, LocalThemeSwitchSelectsAtOnceAndNeverShows)
{
	show_watch watch;
	start("\"3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952\":true,"
	      "\"7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08\":\"Local Theme\","
	      "\"B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C\":\"/themes/local.pack\"");

	qApp->installEventFilter(&watch);
	open_theme_browser(*host);
	EXPECT_TRUE(log_capture::instance().contains("Theme 'Local Theme' selected from /themes/local.pack."))
		<< "selected before the trigger returns";
	settle(*host);
	qApp->removeEventFilter(&watch);

	EXPECT_FALSE(watch.shown);
	EXPECT_TRUE(theme_browsers(*host).empty());
}

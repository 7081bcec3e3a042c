// The theme browser through the loaded module: one at a time, the navigation markers of the store,
// the title, the bounded token renewal and the local theme switch.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <memory>

#include <gtest/gtest.h>

#include "frontend/store_navigation.hpp"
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

	// The token in the plug-in's settings file. A worker may be saving it: for a moment the file is only
	// its backup, and this is empty.
	std::string saved_token()
	{
		const auto config = stored_config(*host);
		return config.is_object() ? config.value("UniqueId", "") : "";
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

QPushButton *button_of(QMessageBox *question, const QString &text)
{
	for (QAbstractButton *button : question->buttons())
		if (shown_text(button) == text)
			return qobject_cast<QPushButton *>(button);
	return nullptr;
}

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
		{"format characters removed and the name cut to 80 characters",
		 store + "obs/download?theme-url=" + hex(archive) + "&theme-name=%E2%80%AEab" + std::string(85, 'c'),
		 true, "Theme 'ab" + std::string(78, 'c') + "' selected from " + archive + "."},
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

	// A newer link cannot replace the open question: what the user reads is what Install installs.
	ASSERT_TRUE(navigate(*host, page_in(browser), service.web_url("elsewhere"), "theme-name="));
	ASSERT_TRUE(host->wait_for([&] { return install_question(*host) != nullptr; }));
	view_of(page_in(browser))
		->anchorClicked(QUrl(QString::fromStdString(
			service_double::download_link("Neon", service.web_url("themes/neon.pack")))));
	settle(*host);
	EXPECT_EQ(browser->findChildren<QMessageBox *>("vexra_install_question").size(), 1u);
	EXPECT_NE(answer_install_question(*host, "Cancel").find("'Lure %2'"), std::string::npos);
	settle(*host);

	// Once it is answered, the next link asks again; the archive's host shows its port.
	view_of(page_in(browser))
		->anchorClicked(QUrl(QString::fromStdString(
			service_double::download_link("Neon", service.web_url("themes/neon.pack")))));
	const std::string neon = answer_install_question(*host, "Install");
	EXPECT_NE(neon.find("'Neon'"), std::string::npos) << neon;
	EXPECT_NE(neon.find("from www.localhost:" + std::to_string(service.port()) + "."), std::string::npos) << neon;
	ASSERT_TRUE(installations_ended());
	EXPECT_EQ(service.count("GET", "/themes/neon.pack"), 1u);
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] The user agreed to install Theme 'Neon'."));
	EXPECT_FALSE(log_capture::instance().contains("Theme 'Lure %2'"));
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
	// Saved by the worker that asked for it.
	EXPECT_TRUE(host->wait_for([&] { return saved_token() == renewed; })) << "the new token is saved";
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

// A click aimed at the page that lands on a question the page opened just before installs nothing: Install
// comes on a second after each question, Cancel at once.
TEST_F(ThemeBrowser, InstallComesOnASecondAfterEachQuestion)
{
	service.serve_archive("Neon", "/themes/neon.pack", service_archive());
	start();
	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));
	const auto link_to = [&](const std::string &name) {
		return QUrl(QString::fromStdString(
			service_double::download_link(name, service.web_url("themes/neon.pack"))));
	};

	view_of(page_in(browser))->anchorClicked(link_to("Neon"));
	QMessageBox *question = nullptr;
	ASSERT_TRUE(host->wait_for([&] { return (question = install_question(*host)) != nullptr; }));
	EXPECT_FALSE(button_of(question, "Install")->isEnabled());
	ASSERT_TRUE(button_of(question, "Cancel")->isEnabled());
	button_of(question, "Cancel")->click();
	EXPECT_EQ(install_question(*host), nullptr) << "Cancel works at once";
	settle(*host);

	// The page swaps its link in: the user's click, half a second later, meets a disabled Install.
	view_of(page_in(browser))->anchorClicked(link_to("Swapped"));
	ASSERT_TRUE(host->wait_for([&] { return (question = install_question(*host)) != nullptr; }));
	QElapsedTimer shown;
	shown.start();
	QPointer<QPushButton> install = button_of(question, "Install");
	host->wait_for([&] { return shown.elapsed() >= 500; });
	ASSERT_TRUE(install);
	EXPECT_FALSE(install->isEnabled());
	install->click();
	settle(*host);
	EXPECT_EQ(install_question(*host), question) << "the click did nothing";
	EXPECT_FALSE(log_capture::instance().contains("agreed to install"));

	// Generous upper bound: a loaded machine may run the timer late, never early.
	ASSERT_TRUE(host->wait_for([&] { return install && install->isEnabled(); }, 5000));
	EXPECT_GE(shown.elapsed(), 950);
	EXPECT_NE(answer_install_question(*host, "Cancel").find("'Swapped'"), std::string::npos);
	settle(*host);
	EXPECT_TRUE(installers().empty());
	EXPECT_EQ(service.count("GET", "/themes/neon.pack"), 0u);
}

namespace {
// Activates `window` as a window manager does when the user (or the manager itself) gives it the keyboard.
bool activate(QWidget *window)
{
	window->activateWindow();
	return QTest::qWaitForWindowActive(window);
}

// Keys typed as the window system delivers them: to the focus widget of the active window, shortcuts first.
// A key that closes the window it went to has its release go nowhere, as with a real keyboard.
void type(const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> &keys)
{
	for (const auto &[key, modifiers] : keys) {
		QPointer<QWindow> window = QGuiApplication::focusWindow();
		if (!window)
			continue;
		QTest::keyPress(window.data(), key, modifiers);
		if (window)
			QTest::keyRelease(window.data(), key, modifiers);
	}
}

void type_text(const char *text)
{
	QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(text));
}
} // namespace

// A page can ask the user to type a code and send a theme link at the first key: the question that comes
// up answers to none of the keys meant for the page. It shows without taking the keyboard; once it has it,
// letters (Install's mnemonic letter among them), Tab, Space and Enter install nothing, even with Install
// enabled. A key, a mouse press and an activation while Install is still disabled each start its delay
// again. The mnemonic with Alt installs (a click does too: answer_install_question).
TEST_F(ThemeBrowser, KeysTypedForThePageNeverInstall)
{
	service.serve_archive("Neon", "/themes/neon.pack", service_archive());
	// Without the privacy question, which takes every key while it waits for an answer.
	start("\"privacypolicy\":true");
	QPointer<QDialog> browser = open_one();
	ASSERT_TRUE(browser);
	ASSERT_TRUE(store_shown(browser));
	ASSERT_TRUE(activate(browser)) << "the user types into the store's page";
	const auto ask = [&](const std::string &name) {
		view_of(page_in(browser))
			->anchorClicked(QUrl(QString::fromStdString(
				service_double::download_link(name, service.web_url("themes/neon.pack")))));
		QMessageBox *question = nullptr;
		host->wait_for([&] { return (question = install_question(*host)) != nullptr; });
		return QPointer<QMessageBox>(question);
	};
	const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> tabs = {{Qt::Key_Tab, Qt::NoModifier},
									     {Qt::Key_Tab, Qt::NoModifier},
									     {Qt::Key_Backtab, Qt::ShiftModifier}};

	for (const Qt::Key last : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
		SCOPED_TRACE(QKeySequence(last).toString().toStdString());
		QPointer<QMessageBox> question = ask("Typed");
		ASSERT_TRUE(question);
		// Shown without taking the keyboard from the page. (The tests' offscreen platform activates every
		// window it shows; X11's and Windows' window managers take the attribute.)
		EXPECT_TRUE(question->testAttribute(Qt::WA_ShowWithoutActivating));
		QPointer<QPushButton> install = button_of(question, "Install");
		ASSERT_TRUE(install);
		EXPECT_EQ(install->focusPolicy(), Qt::NoFocus);
		ASSERT_TRUE(activate(question));
		type_text("vexrainstall1234");
		type(tabs);
		ASSERT_TRUE(host->wait_for([&] { return install && install->isEnabled(); }, 5000));
		type_text("install");
		type(tabs);
		ASSERT_TRUE(question && question->isVisible()) << "no key so far answered the question";
		EXPECT_NE(QApplication::focusWidget(), install.data());
		EXPECT_FALSE(install->isDefault());
		type({{last, Qt::NoModifier}});
		settle(*host);
		EXPECT_EQ(install_question(*host), nullptr) << "answered with Cancel";
		EXPECT_FALSE(log_capture::instance().contains("agreed to install"));
		EXPECT_TRUE(installers().empty());
		ASSERT_TRUE(browser) << "the store stays open";
		ASSERT_TRUE(activate(browser));
	}

	QPointer<QMessageBox> question = ask("Neon");
	ASSERT_TRUE(question);
	QPointer<QPushButton> install = button_of(question, "Install");
	ASSERT_TRUE(install);
	QElapsedTimer last;
	const auto pause = [&] { host->wait_for([&] { return last.elapsed() >= 400; }); };
	ASSERT_TRUE(activate(question));
	last.start();
	pause();
	ASSERT_FALSE(install->isEnabled());
	type_text("x");
	last.restart();
	pause();
	ASSERT_FALSE(install->isEnabled()) << "a key started the delay again";
	QTest::mouseClick(install, Qt::LeftButton);
	last.restart();
	pause();
	ASSERT_FALSE(install->isEnabled()) << "a press on Install started the delay again";
	ASSERT_TRUE(activate(browser));
	ASSERT_TRUE(activate(question));
	last.restart();
	pause();
	ASSERT_FALSE(install->isEnabled()) << "the activation started the delay again";
	ASSERT_TRUE(host->wait_for([&] { return install && install->isEnabled(); }, 5000));
	EXPECT_GE(last.elapsed(), 950);
	EXPECT_FALSE(log_capture::instance().contains("agreed to install"));

	type({{Qt::Key_I, Qt::AltModifier}});
	ASSERT_TRUE(host->wait_for([] {
		return log_capture::instance().contains("[VEXRA Pro] The user agreed to install Theme 'Neon'.");
	}));
	ASSERT_TRUE(installations_ended());
	EXPECT_EQ(service.count("GET", "/themes/neon.pack"), 1u);
	EXPECT_EQ(host->front().collections().current(), "Neon");
}

// A page that sends link after link gets one question; the rest are logged, at most once a second. The
// question blocks no window: the store still closes.
TEST_F(ThemeBrowser, FloodOfLinksLeavesOneQuestion)
{
	// Without the privacy question, which does wait for an answer.
	start("\"privacypolicy\":true");
	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));
	// The page reports one address after another, as fast as it can.
	QElapsedTimer flood;
	flood.start();
	constexpr int links = 200;
	for (int i = 0; i < links; ++i)
		emit page_in(browser)->urlChanged(QString::fromStdString(service.web_url(
			service_double::download_link("Theme " + std::to_string(i),
						      service.web_url("themes/" + std::to_string(i) + ".pack"))
				.substr(1))));
	settle(*host);
	const qint64 seconds = flood.elapsed() / 1000;

	EXPECT_EQ(browser->findChildren<QMessageBox *>("vexra_install_question").size(), 1u);
	QMessageBox *question = install_question(*host);
	ASSERT_NE(question, nullptr);
	EXPECT_NE(question->text().toStdString().find("'Theme 0'"), std::string::npos);
	const auto ignored = log_capture::instance().count("Ignoring a theme link");
	EXPECT_GE(ignored, 1u);
	EXPECT_LE(ignored, static_cast<size_t>(seconds) + 1) << "at most one line a second";

	QWindow *modal = QGuiApplication::modalWindow();
	EXPECT_EQ(modal, nullptr)
		<< "no window waits for the question: " << (modal ? modal->metaObject()->className() : "") << " "
		<< (modal ? modal->objectName().toStdString() : "");
	browser->close();
	settle(*host);
	EXPECT_TRUE(theme_browsers(*host).empty());
	EXPECT_TRUE(installers().empty());
}

struct name_case {
	const char *what;
	QString page;
	QString shown;
};

// What the page names a theme, as the question, the installer and the collection show it.
TEST(ThemeName, IsCleanedAndCut)
{
	const auto text = [](const std::u16string &units) { return QString::fromStdU16String(units); };
	const QString eighty(80, QChar('a'));
	const QString a79(79, QChar('a'));
	const std::vector<name_case> cases = {
		{"plain", "Neon Nights", "Neon Nights"},
		{"controls C0, DEL and C1", text(u"a\u0001\tb\u007F\u0085\u009Fc"), "abc"},
		{"right-to-left override and isolates (Cf)", text(u"Neon\u202Ekcap\u2066x\u2069"), "Neonkcapx"},
		{"zero-width joiner, byte order mark, soft hyphen (Cf)", text(u"a\u200Db\uFEFFc\u00ADd"), "abcd"},
		{"line and paragraph separators", text(u"a\u2028b\u2029c"), "abc"},
		{"80 characters stay whole", eighty, eighty},
		{"81 are cut to 80", eighty + "b", eighty},
		{"counted after cleaning", text(u"\u202E") + eighty, eighty},
		{"80 accented letters (two bytes each) stay whole", QString(80, QChar(0xE9)), QString(80, QChar(0xE9))},
		// Two people (each a surrogate pair) after 79 letters: the first fits, the second is not split.
		{"a surrogate pair is never split", a79 + text(u"\U0001F468\U0001F469"), a79 + text(u"\U0001F468")},
		{"a letter and its accent stay together", a79 + text(u"e\u0301b"), a79},
		{"spaces and punctuation stay", "  Blue Sky / 100% ", "  Blue Sky / 100% "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(vexra::frontend::clean_theme_name(c.page).toStdString(), c.shown.toStdString());
	}
}

// The renewal of a rejected token asks a service that takes 20 s to answer: OBS's window goes on, and the
// page's repeated rejections start no second request.
TEST_F(ThemeBrowser, WindowStaysResponsiveWhileTheTokenIsRenewed)
{
	service.script("POST", "/v1/machine-tokens/issue",
		       {reply::text(200, "late-token").after(std::chrono::seconds(20))});
	start();
	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));

	// The page reports the rejection, and again while the new token is being requested. (The stand-in
	// page would load the address on this thread; obs-browser's page never does.)
	heartbeat beat;
	const QString rejected = QString::fromStdString(service.web_url("obs/token-invalid"));
	emit page_in(browser)->urlChanged(rejected);
	ASSERT_TRUE(host->wait_for([&] { return service.count("POST", "/v1/machine-tokens/issue") == 1; }));
	emit page_in(browser)->urlChanged(rejected);
	EXPECT_EQ(log_capture::instance().count("a new one is being requested"), 1u);
	// The request gives up within its own time budget (15 s), before the service would answer.
	ASSERT_TRUE(host->wait_for(
		[] { return log_capture::instance().contains("Cannot renew the machine token for the theme store"); },
		30000));
	const qint64 longest = beat.longest_gap_ms();
	std::cout << "longest pause of the user-interface thread during the token renewal: " << longest << " ms"
		  << std::endl;
	RecordProperty("longest_ui_gap_ms", static_cast<int>(longest));
	EXPECT_LT(longest, 250);
	EXPECT_EQ(stored_config(*host).value("UniqueId", ""), stored_token) << "the old token stays";
	EXPECT_TRUE(browser->isVisible());
}

// The store may close, and OBS may exit, while the renewal waits for the service: a late token is still
// stored without a page to load, and an exit stops the waiting request.
TEST_F(ThemeBrowser, RenewalOutlivesTheStoreAndEndsAtExit)
{
	service.script("POST", "/v1/machine-tokens/issue",
		       {reply::text(200, "late-token").after(std::chrono::milliseconds(1500)),
			reply::text(200, "never-token").after(std::chrono::seconds(20))});
	start();
	QDialog *browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));
	ASSERT_TRUE(navigate(*host, page_in(browser), service.web_url("obs/token-invalid"), "token-invalid"));
	browser->close();
	settle(*host);
	ASSERT_TRUE(theme_browsers(*host).empty());
	ASSERT_TRUE(host->wait_for([&] { return saved_token() == "late-token"; }));
	settle(*host);
	EXPECT_TRUE(theme_browsers(*host).empty()) << "no page comes back";

	browser = open_one();
	ASSERT_NE(browser, nullptr);
	ASSERT_TRUE(store_shown(browser));
	ASSERT_TRUE(navigate(*host, page_in(browser), service.web_url("obs/token-invalid"), "token-invalid"));
	ASSERT_TRUE(host->wait_for([&] { return service.count("POST", "/v1/machine-tokens/issue") == 2; }));
	QElapsedTimer exit;
	exit.start();
	host.reset();
	// Generous: the request looks at its stop flag about once a second.
	EXPECT_LT(exit.elapsed(), 5000);
	EXPECT_FALSE(log_capture::instance().contains("Cannot renew the machine token"));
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

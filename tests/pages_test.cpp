// The plug-in's own page engine (real Qt WebEngine, its sandbox on: this program runs as an unprivileged
// user, see tests/support/as-test-user.sh) where OBS has no obs-browser: the sources draw the service's
// pages into OBS's video, the docks and the store show them, and a page may do no more than show itself.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QDockWidget>
#include <QMessageBox>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>
#include <obs-module.h>
#include <obs.hpp>

#include "browser/engine/engine_page.hpp"
#include "browser/engine/page_engine.hpp"
#include "frontend_support.hpp"
#include "log_capture.hpp"
#include "obs_host.hpp"
#include "service_double.hpp"
#include "support/source_pixels.hpp"
#include "support/user_certificates.hpp"

using namespace vexra::test;
using vexra::browser::engine::engine_page;
using vexra::browser::engine::page_engine;

namespace {
constexpr uint32_t alerts_blue = 0xFF2080FF;

// The plug-in loaded without obs-browser, against the service double.
struct engine_host {
	explicit engine_host(service_double &service) : host(options(root, service))
	{
		host.front().main_window()->show();
	}

	static host_options options(const temporary_root &root, service_double &service)
	{
		obs_host::write_plugin_config(root, service_config(service.domain(), "\"privacypolicy\":true"));
		host_options chosen;
		chosen.root = root;
		chosen.reset_video = true;
		chosen.load_browser = false;
		return chosen;
	}

	temporary_root root;
	obs_host host;
};

OBSSourceAutoRelease create_source(const char *id, const char *name, const std::string &json)
{
	OBSDataAutoRelease settings = obs_data_create_from_json(json.c_str());
	return obs_source_create(id, name, settings, nullptr);
}

uint32_t pixel(const std::vector<uint32_t> &pixels, uint32_t width, uint32_t x, uint32_t y)
{
	return pixels.empty() ? 0 : pixels[size_t(y) * width + x];
}

int channel(uint32_t colour, int shift)
{
	return int((colour >> shift) & 0xFF);
}

bool near(uint32_t colour, int a, int r, int g, int b)
{
	auto close = [](int x, int y) { return std::abs(x - y) <= 3; };
	return close(channel(colour, 24), a) && close(channel(colour, 16), r) && close(channel(colour, 8), g) &&
	       close(channel(colour, 0), b);
}
} // namespace

TEST(EngineSources, DrawTheServicePageWhereObsHasNoBrowserSource)
{
	user_service_double service;
	service.start();
	engine_host fixture(service);
	ASSERT_TRUE(fixture.host.plugin_loaded());
	ASSERT_EQ(obs_get_source_output_flags("browser_source"), 0u);

	OBSSourceAutoRelease alert = create_source("vexra-alert", "Alerts", R"({"Size":"200x100"})");
	ASSERT_NE(alert.Get(), nullptr);
	// Shown in a view, as in OBS's preview: the page starts only then.
	obs_source_inc_showing(alert);
	std::vector<uint32_t> pixels;
	EXPECT_TRUE(fixture.host.wait_for(
		[&] {
			pixels = render(alert, 300, 150);
			return pixel(pixels, 300, 100, 50) == alerts_blue;
		},
		20000))
		<< std::hex << pixel(pixels, 300, 100, 50);
	EXPECT_EQ(pixel(pixels, 300, 0, 0), alerts_blue);
	EXPECT_EQ(pixel(pixels, 300, 199, 99), alerts_blue);
	EXPECT_EQ(pixel(pixels, 300, 250, 50), 0u) << "nothing right of the page";
	EXPECT_EQ(pixel(pixels, 300, 100, 120), 0u) << "nothing below the page";
	EXPECT_EQ(obs_source_get_width(alert), 200u);
	obs_source_dec_showing(alert);
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] The plug-in's page engine (Qt WebEngine "));
}

// The chat page is half-transparent red over the whole page: over green the two mix, as they would with
// obs-browser's premultiplied pictures.
TEST(EngineSources, TransparentPageShowsWhatLiesBelow)
{
	user_service_double service;
	service.start();
	engine_host fixture(service);
	ASSERT_TRUE(fixture.host.plugin_loaded());

	OBSSourceAutoRelease chat = create_source("vexra-chat", "Chat", R"({"Size":"64x64"})");
	ASSERT_NE(chat.Get(), nullptr);
	obs_source_inc_showing(chat);

	std::vector<uint32_t> pixels;
	EXPECT_TRUE(fixture.host.wait_for(
		[&] {
			pixels = render(chat, 64, 64, 0xFF00FF00);
			return near(pixel(pixels, 64, 32, 32), 255, 128, 127, 0);
		},
		20000))
		<< "over green: " << std::hex << pixel(pixels, 64, 32, 32);
	pixels = render(chat, 64, 64);
	EXPECT_TRUE(near(pixel(pixels, 64, 32, 32), 128, 128, 0, 0))
		<< "premultiplied alone: " << std::hex << pixel(pixels, 64, 32, 32);
	obs_source_dec_showing(chat);
}

TEST(EngineDocks, ShowTheServicePagesInTheEngine)
{
	user_service_double service;
	service.start();
	engine_host fixture(service);
	ASSERT_TRUE(fixture.host.plugin_loaded());
	for (const char *path : {"/popout/0/chat", "/popout/0/event-list"}) {
		SCOPED_TRACE(path);
		EXPECT_TRUE(fixture.host.wait_for(
			[&] {
				for (const auto &request : service.requests())
					if (request.path == path)
						return true;
				return false;
			},
			20000));
	}
	auto docks = fixture.host.front().main_window()->findChildren<QDockWidget *>();
	int engine_docks = 0;
	for (QDockWidget *dock : docks)
		if (dock->widget() && dock->widget()->inherits("vexra::browser::page_view") &&
		    dock->widget()->findChild<QWebEngineView *>())
			++engine_docks;
	EXPECT_EQ(engine_docks, 2);
}

namespace {
// A page of the engine on its own (the test's copy of the plug-in's code), for what a page may do.
struct policy_page {
	explicit policy_page(obs_host &host) : host(host)
	{
		if (!page_engine::instance())
			page_engine::initialize();
		page = new engine_page(*page_engine::instance(), nullptr);
	}
	~policy_page()
	{
		delete page;
		page_engine::finalize();
	}

	// Loads `html` as if it came from `origin`, and waits for its title to say how it went.
	std::string outcome(const std::string &html, const std::string &origin, int timeout_ms = 15000)
	{
		page->setHtml(QString::fromStdString(html), QUrl(QString::fromStdString(origin)));
		std::string title;
		host.wait_for(
			[&] {
				title = page->title().toStdString();
				return title.rfind("outcome:", 0) == 0;
			},
			timeout_ms);
		return title;
	}

	obs_host &host;
	engine_page *page = nullptr;
};

// Nothing of the plug-in: only libobs and Qt, with the test's own page engine.
host_options bare_options()
{
	host_options options;
	options.load_plugin = false;
	options.load_browser = false;
	return options;
}
} // namespace

// Each case runs a script in a page that reports, in its title, what the engine let it do.
struct policy_case {
	const char *name;
	const char *script;   // sets document.title to "outcome:..." when done
	const char *expected; // the title
	const char *logged;   // a line the plug-in logs, or null
};

class EnginePolicy : public ::testing::TestWithParam<policy_case> {};

void PrintTo(const policy_case &c, std::ostream *out)
{
	*out << c.name;
}

TEST_P(EnginePolicy, RefusesWhatAPageMustNotDo)
{
	const policy_case &c = GetParam();
	user_service_double service;
	service.start();
	obs_host host(bare_options());
	policy_page probe(host);
	log_capture::instance().clear();
	const std::string html = std::string("<!DOCTYPE html><html><head><title>loading</title></head><body><script>") +
				 "function done(what) { document.title = 'outcome:' + what; }\n" + c.script +
				 "</script></body></html>";
	EXPECT_EQ(probe.outcome(html, service.web_url("obs/")), c.expected);
	if (c.logged)
		EXPECT_TRUE(host.wait_for([&] { return log_capture::instance().contains(c.logged); }, 5000))
			<< c.logged;
	for (QWidget *widget : QApplication::topLevelWidgets())
		EXPECT_EQ(qobject_cast<QMessageBox *>(widget), nullptr) << "no dialog over OBS";
}

INSTANTIATE_TEST_SUITE_P(
	Page, EnginePolicy,
	::testing::Values(
		policy_case{"ReadsNoLocalFile",
			    "fetch('file:///etc/hostname').then(() => done('read'), () => done('refused'));",
			    "outcome:refused", nullptr},
		policy_case{"EmbedsNoLocalFile",
			    "const img = new Image(); img.onload = () => done('shown'); img.onerror = () => "
			    "done('refused'); img.src = 'file:///usr/share/pixmaps/debian-logo.png';",
			    "outcome:refused", nullptr},
		policy_case{"GetsNoNotificationPermission",
			    "Notification.requestPermission().then(p => done(p), () => done('refused'));",
			    "outcome:denied", "[VEXRA Pro] A page's request for a permission"},
		policy_case{"GetsNoCamera",
			    "navigator.mediaDevices.getUserMedia({video: true}).then(() => done('granted'), () => "
			    "done('refused'));",
			    "outcome:refused", nullptr},
		policy_case{"GetsNoScreen",
			    "navigator.mediaDevices.getDisplayMedia({video: true}).then(() => done('granted'), () => "
			    "done('refused'));",
			    "outcome:refused", nullptr},
		policy_case{"PutsNoDialogOverObs", "alert('live?'); done(String(confirm('sure?')));", "outcome:false",
			    nullptr},
		policy_case{"OpensNoWindowByItself", "done(String(window.open('https://example.invalid/') === null));",
			    "outcome:true", nullptr}),
	[](const auto &info) { return std::string(info.param.name); });

TEST(EnginePolicy, RefusesAFileAddressAndADownload)
{
	user_service_double service;
	service.serve_file("/files/theme.pack", std::string(4096, 'x'));
	service.start();
	obs_host host(bare_options());
	policy_page probe(host);
	log_capture::instance().clear();

	probe.page->setUrl(QUrl("file:///etc/hostname"));
	EXPECT_TRUE(host.wait_for(
		[] {
			return log_capture::instance().contains(
				"[VEXRA Pro] A page's navigation was refused: file:///etc/hostname");
		},
		10000));

	probe.page->setUrl(QUrl(QString::fromStdString(service.web_url("files/theme.pack"))));
	EXPECT_TRUE(host.wait_for([] { return log_capture::instance().contains("; pages download nothing."); }, 15000));
}

TEST(EnginePolicy, RefusesACertificateItCannotVerify)
{
	// A service whose certificate comes from a CA nobody trusts.
	const std::filesystem::path certs = std::filesystem::temp_directory_path() / "vexra-untrusted-certs";
	const std::string make = std::string("sh '") + VEXRA_TEST_MAKE_CERTS + "' '" + certs.string() + "' >/dev/null";
	ASSERT_EQ(std::system(make.c_str()), 0);
	service_double untrusted(certs / "server.pem", certs / "server.key");
	untrusted.start();
	obs_host host(bare_options());
	policy_page probe(host);
	log_capture::instance().clear();
	bool finished = false;
	bool ok = true;
	QObject::connect(probe.page, &QWebEnginePage::loadFinished, [&](bool result) {
		finished = true;
		ok = result;
	});
	probe.page->setUrl(QUrl(QString::fromStdString(untrusted.web_url("obs/"))));
	EXPECT_TRUE(host.wait_for([&] { return finished; }, 15000));
	EXPECT_FALSE(ok);
	EXPECT_TRUE(log_capture::instance().contains("[VEXRA Pro] A page's certificate was refused"));
	EXPECT_TRUE(untrusted.requests().empty()) << "nothing was asked over the connection";
	std::filesystem::remove_all(certs);
}

// A renderer that ends (crashed, or killed by the system when memory runs short) is started again once;
// the page then shows itself again, and the log says so.
TEST(EnginePolicy, RestartsACrashedRendererOnce)
{
	user_service_double service;
	service.start();
	obs_host host(bare_options());
	policy_page probe(host);
	log_capture::instance().clear();
	int loads = 0;
	QObject::connect(probe.page, &QWebEnginePage::loadFinished, [&](bool ok) { loads += ok ? 1 : 0; });
	probe.page->setUrl(QUrl(QString::fromStdString(service.web_url("obs/"))));
	ASSERT_TRUE(host.wait_for([&] { return loads == 1 && probe.page->renderProcessPid() > 0; }, 15000));

	for (int crash = 1; crash <= 2; ++crash) {
		SCOPED_TRACE(crash);
		const qint64 renderer = probe.page->renderProcessPid();
		ASSERT_GT(renderer, 0);
		ASSERT_EQ(kill(pid_t(renderer), SIGKILL), 0);
		const char *said = crash == 1 ? "; the page is loaded once more." : "; the page stays blank.";
		EXPECT_TRUE(host.wait_for([&] { return log_capture::instance().contains(said); }, 15000)) << said;
		if (crash == 1)
			EXPECT_TRUE(host.wait_for([&] { return loads == 2; }, 15000)) << "loaded again";
	}
	host.process_events();
	EXPECT_EQ(loads, 2) << "not restarted a second time";
}

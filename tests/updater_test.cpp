// The update check: release versions and their order, the checker against the service double over TLS,
// and the dialog it shows.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>
#include <obs-module.h>

#include "build_settings.hpp"
#include "configuration.hpp"
#include "obs_host.hpp"
#include "frontend.hpp"
#include "paths.hpp"
#include "service_double.hpp"
#include "frontend/dialogs/updater.hpp"
#include "service/version_info.hpp"
#include "support/plugin_resources.hpp"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXRA_TEST_UNDER_TSAN
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VEXRA_TEST_UNDER_TSAN)
// Qt passes queued-signal arguments between threads under locks inside the uninstrumented QtCore; the
// sanitizer cannot see those, so it leaves the uninstrumented libraries' memory operations out. The
// worker's and the slots' own code stays checked. (TSAN_OPTIONS from the environment still apply.)
extern "C" const char *__tsan_default_options()
{
	return "ignore_noninstrumented_modules=1";
}
#endif

using namespace std::chrono_literals;
using vexra::test::reply;
using vexra::frontend::dialogs::updater;
using vexra::service::version_info;

namespace {

std::string fields(const version_info &v)
{
	std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
			   "." + std::to_string(v.build);
	if (v.suffix)
		text += std::string(" suffix ") + v.suffix + std::to_string(v.suffix_number);
	return text;
}

// What parsing a text gives: the fields, or the exception's message.
std::string parse(const std::string &text)
{
	try {
		return fields(version_info(text));
	} catch (const std::invalid_argument &failure) {
		return failure.what();
	}
}

// The form's parts by their object names, as Qt knows them.
template<typename Part> Part *part(QObject *dialog, const char *name)
{
	Part *found = dialog->findChild<Part *>(name);
	EXPECT_NE(found, nullptr) << "no " << name;
	return found;
}
QLabel *label(QObject *dialog, const char *name)
{
	return part<QLabel>(dialog, name);
}
QPushButton *button(QObject *dialog, const char *name)
{
	return part<QPushButton>(dialog, name);
}
QLayout *layout(QObject *dialog, const char *name)
{
	return part<QLayout>(dialog, name);
}

} // namespace

TEST(VersionInfo, ParsesReleaseTexts)
{
	const struct {
		std::string text;
		std::string expected;
	} cases[] = {
		{"1.6.0.0-gf581192b", "1.6.0.0"},
		{"1.7.0", "1.7.0.0"},
		{"2.0", "2.0.0.0"},
		{"1.7.2.5", "1.7.2.5"},
		{"1.6.0b2", "1.6.0.0 suffix b2"},
		{"1.6.0.0b12", "1.6.0.0 suffix b12"},
		{"1.6.0rc", "1.6.0.0 suffix r0"},    // no number after the letter reads as 0
		{"1.6.0b2-x7", "1.6.0.0 suffix b2"}, // the hyphen part goes first
		{"1.6.0b2zz", "1.6.0.0 suffix b2"},  // anything after the suffix number is ignored
		{"1.7.0-beta", "1.7.0.0"},
		{"v1.7.0", "0.7.0.0"},     // the first number holds no digits
		{"70000.0", "4464.0.0.0"}, // low 16 bits only
		{"1.65536.65537", "1.0.1.0"},
		{"1.2.3.4.5", "1.2.3.4 suffix .5"}, // three separators at most; the fourth one starts a suffix
		{" 1. 2", "1.2.0.0"},               // leading blanks are skipped before each number
		{"1.", "1.0.0.0"},
		{"1.6.0.0b", "Malformed version."}, // exactly one character after the last number
		{"1.6x", "Malformed version."},
		{"1", "Malformed version."},
		{"", "Malformed version."},
		{"-1.7.0", "Malformed version."},
		{"1-7.0", "Malformed version."},
	};
	for (const auto &c : cases)
		EXPECT_EQ(parse(c.text), c.expected) << "text \"" << c.text << "\"";
}

TEST(VersionInfo, DefaultIsTheRunningVersion)
{
	EXPECT_EQ(fields(version_info()), "1.6.0.0");
}

TEST(VersionInfo, NewerThan)
{
	const struct {
		const char *left;
		const char *right;
		bool newer;
	} cases[] = {
		{"1.7.0.0", "1.6.0.0", true},  {"1.6.0.0", "1.7.0.0", false}, {"1.6.0.1", "1.6.0.0", true},
		{"1.6.1", "1.6.0.9", true},    {"2.0", "1.99.99.99", true},   {"1.6.0.0", "1.6.0.0", false},
		{"1.6", "1.6.0.0", false},     {"1.6.0.0", "1.6", false},     {"1.6.0b1", "1.6.0", true},
		{"1.6.0", "1.6.0b1", false},   {"1.6.0b2", "1.6.0b1", true},  {"1.6.0b1", "1.6.0b2", false},
		{"1.6.0b1", "1.6.0b1", false}, {"1.6.0c1", "1.6.0b9", true},  {"1.6.0b9", "1.6.0c1", false},
		{"1.5.0z9", "1.6.0", false},   {"v1.7.0", "1.6.0.0", false},  {"1.6.0-zz", "1.6.0", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(version_info(c.left) > version_info(c.right), c.newer) << c.left << " > " << c.right;
	// Suffix characters compare as signed bytes: a byte above 0x7f sorts below every ASCII letter.
	version_info high("1.6.0b1"), letter("1.6.0b1");
	high.suffix = char(0xe9);
	EXPECT_TRUE(letter > high);
	EXPECT_FALSE(high > letter);
}

TEST(VersionInfo, TravelsAsAQtValueUnderItsName)
{
	version_info::register_meta_type();
	version_info::register_meta_type();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	const QMetaType type = QMetaType::fromName("vexra::service::version_info");
	ASSERT_TRUE(type.isValid());
	EXPECT_EQ(type, QMetaType::fromType<version_info>());
#else
	const int type = QMetaType::type("vexra::service::version_info");
	ASSERT_NE(type, QMetaType::UnknownType);
	EXPECT_EQ(type, qMetaTypeId<version_info>());
#endif
	const QVariant value = QVariant::fromValue(version_info("1.7.2b3"));
	EXPECT_EQ(fields(value.value<version_info>()), "1.7.2.0 suffix b3");
}

namespace {

constexpr char releases_path[] = "/v1/obs/releases";

// Stands in for the system's web browser.
class url_opener : public QObject {
	Q_OBJECT
public:
	std::vector<QUrl> opened;
public slots:
	void open(const QUrl &url) { opened.push_back(url); }
};

// The checker's code linked into this test, with its configuration pointing at the service double.
class UpdateCheck : public ::testing::Test {
protected:
	void SetUp() override
	{
		service.start();
		vexra::test::obs_host::write_plugin_config(
			root, vexra::test::config_with_token("\"sandbox\":true,\"sandbox_url\":\"" + service.domain() +
							     "\""));
		vexra::test::host_options options;
		options.root = root;
		options.load_plugin = false;
		options.load_browser = false;
		host = std::make_unique<vexra::test::obs_host>(options);
		ASSERT_EQ(obs_open_module(&module, vexra::test::paths::plugin_module, vexra::test::paths::plugin_data),
			  MODULE_SUCCESS);
		obs_module_set_pointer(module);
		vexra::configuration::initialize();

		main_window()->show();
		checker = new updater(main_window());
		record_signals();
	}

	void TearDown() override
	{
		delete checker.data();
		QDesktopServices::unsetUrlHandler("https");
		vexra::configuration::finalize();
		host.reset();
		obs_module_set_pointer(nullptr);
		service.stop();
	}

	QMainWindow *main_window() { return host->front().main_window(); }

	vexra::test::plugin_resources resources;

	// The signals as the user-interface thread receives them, in order.
	void record_signals()
	{
		QObject::connect(
			checker, &updater::error, &receiver,
			[this](QString message) { seen.push_back("error: " + message.toStdString()); },
			Qt::QueuedConnection);
		QObject::connect(
			checker, &updater::update_available, &receiver,
			[this](version_info info) { seen.push_back("update: " + fields(info)); }, Qt::QueuedConnection);
		QObject::connect(
			checker, &updater::check_completed, &receiver, [this] { seen.push_back("completed"); },
			Qt::QueuedConnection);
	}

	size_t completions() const { return size_t(std::count(seen.begin(), seen.end(), "completed")); }

	// Starts a check and runs the event loop until it has been handled.
	void check_and_wait()
	{
		const size_t before = completions();
		checker->check();
		ASSERT_TRUE(host->wait_for([&] { return completions() > before; }, 30000)) << "the check never ended";
	}

	void serve(reply answer) { service.script("GET", releases_path, {std::move(answer)}); }

	void offer_release(const std::string &tag)
	{
		service.set_releases(R"([{"tag_name":")" + tag + R"(","prerelease":false}])");
		check_and_wait();
		ASSERT_TRUE(checker->isVisible());
	}

	vexra::test::service_double service;
	vexra::test::temporary_root root;
	std::unique_ptr<vexra::test::obs_host> host;
	obs_module_t *module = nullptr;
	QPointer<updater> checker;
	QObject receiver;
	std::vector<std::string> seen;
};

} // namespace

TEST_F(UpdateCheck, NewerReleaseIsOfferedInTheDialog)
{
	EXPECT_FALSE(checker->isVisible());
	service.set_releases(R"([{"tag_name":"1.7.0","prerelease":false,"name":"Spring"}])");
	check_and_wait();

	EXPECT_EQ(seen, (std::vector<std::string>{"update: 1.7.0.0", "completed"}));
	EXPECT_TRUE(checker->isVisible());
	EXPECT_TRUE(checker->isModal());
	EXPECT_EQ(label(checker, "currentVersion")->text(), "1.6.0");
	EXPECT_EQ(label(checker, "latestVersion")->text(), "1.7.0");

	const auto requests = service.requests();
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0].method, "GET");
	EXPECT_EQ(requests[0].host, "api.localhost");
	EXPECT_EQ(requests[0].path, releases_path);
	EXPECT_EQ(requests[0].header("User-Agent"), "") << "the check sends no user agent of its own";
}

TEST_F(UpdateCheck, BuildNumberCountsButTheDialogShowsThreeNumbers)
{
	offer_release("1.6.0.1");
	EXPECT_EQ(seen, (std::vector<std::string>{"update: 1.6.0.1", "completed"}));
	EXPECT_EQ(label(checker, "currentVersion")->text(), "1.6.0");
	EXPECT_EQ(label(checker, "latestVersion")->text(), "1.6.0");
}

TEST_F(UpdateCheck, SeveralNewerReleasesLeaveTheLastOneShown)
{
	service.set_releases(R"([{"tag_name":"1.8.0","prerelease":false},{"tag_name":"1.9.0","prerelease":true},
				 {"tag_name":"1.7.1","prerelease":false}])");
	check_and_wait();
	EXPECT_EQ(seen, (std::vector<std::string>{"update: 1.8.0.0", "update: 1.7.1.0", "completed"}));
	EXPECT_EQ(label(checker, "latestVersion")->text(), "1.7.1");
}

TEST_F(UpdateCheck, NothingNewerOnlyCompletes)
{
	const char *lists[] = {
		R"([{"tag_name":"1.7.0","prerelease":true}])",   R"([{"tag_name":"1.6.0.0","prerelease":false}])",
		R"([{"tag_name":"1.6","prerelease":false}])",    R"([{"tag_name":"1.5.9","prerelease":false}])",
		R"([{"tag_name":"v1.7.0","prerelease":false}])", R"([])",
	};
	for (const char *list : lists) {
		seen.clear();
		service.set_releases(list);
		check_and_wait();
		EXPECT_EQ(seen, std::vector<std::string>{"completed"}) << list;
		EXPECT_FALSE(checker->isVisible()) << list;
	}
	EXPECT_EQ(service.count("GET", releases_path), std::size(lists));
}

TEST_F(UpdateCheck, FailuresEndTheCheckWithTheirText)
{
	const struct {
		reply answer;
		std::string error;
	} cases[] = {
		{reply::json(R"({"tag_name":"1.7.0","prerelease":false})"), "JSON response is malformed."},
		{reply::json(R"([{"tag_name":"1.7.0"},{"tag_name":"1.8.0","prerelease":false}])"),
		 "JSON response is malformed."},
		{reply::json(R"([["1.7.0",false]])"), "JSON response is malformed."},
		{reply::json(R"([{"tag_name":"1.7.0","prerelease":"false"}])"),
		 "[json.exception.type_error.302] type must be boolean, but is string"},
		{reply::json(R"([{"tag_name":170,"prerelease":false}])"),
		 "[json.exception.type_error.302] type must be string, but is number"},
		{reply::json(R"([{"tag_name":"1","prerelease":false}])"), "Malformed version."},
		{reply::json(R"([{"tag_name":"1.7.0","prerelease":false},])"),
		 "[json.exception.parse_error.101] parse error at line 1, column 42: syntax error while parsing value - "
		 "unexpected ']'; expected '[', '{', or a literal"},
		{reply::json(R"([/* comment */])"),
		 "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - "
		 "invalid literal; last read: '[/'"},
		{reply::json(""),
		 "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
		 "unexpected end of input; expected '[', '{', or a literal"},
		{reply::garbage(),
		 "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
		 "invalid literal; last read: '\xEF\xBF\xBD'"}, // the stray byte, read as UTF-8
		{reply::text(404, "not here"), "Server responded with code 404."},
		{reply::json(R"([{"tag_name":"1.7.0","prerelease":false}])", 500), "Server responded with code 500."},
		{reply::json(R"([{"tag_name":"1.7.0","prerelease":false}])").cut_short(),
		 "Failed to query server for updates: Transferred a partial file"},
	};
	for (const auto &c : cases) {
		seen.clear();
		serve(c.answer);
		check_and_wait();
		EXPECT_EQ(seen, (std::vector<std::string>{"error: " + c.error, "completed"})) << c.answer.body;
		EXPECT_FALSE(checker->isVisible()) << c.answer.body;
	}
}

TEST_F(UpdateCheck, ReleasesBeforeAFailureStayOffered)
{
	serve(reply::json(R"([{"tag_name":"1.7.0","prerelease":false},{"tag_name":"1.8.0"}])"));
	check_and_wait();
	EXPECT_EQ(seen,
		  (std::vector<std::string>{"update: 1.7.0.0", "error: JSON response is malformed.", "completed"}));
	EXPECT_TRUE(checker->isVisible());
	EXPECT_EQ(label(checker, "latestVersion")->text(), "1.7.0");
}

TEST_F(UpdateCheck, ServiceThatNeverAnswersTimesOutAfterTenSeconds)
{
	serve(reply::no_answer());
	check_and_wait();
	EXPECT_EQ(seen, (std::vector<std::string>{"error: Failed to query server for updates: Timeout was reached",
						  "completed"}));
}

TEST_F(UpdateCheck, ASecondCheckWhileOneRunsIsDropped)
{
	checker->check();
	checker->check();
	ASSERT_TRUE(host->wait_for([&] { return completions() == 1; }));
	delete checker.data(); // waits for any check still running
	EXPECT_EQ(service.count("GET", releases_path), 1u);
}

TEST_F(UpdateCheck, ACheckAfterCompletionStartsANewRequest)
{
	check_and_wait();
	check_and_wait();
	EXPECT_EQ(service.count("GET", releases_path), 2u);
	EXPECT_EQ(seen, (std::vector<std::string>{"completed", "completed"}));
}

TEST_F(UpdateCheck, DestroyingTheCheckerWaitsForTheRunningCheck)
{
	serve(reply::json(R"([{"tag_name":"1.7.0","prerelease":false}])").after(1s));
	checker->check();
	ASSERT_TRUE(host->wait_for([&] { return service.count(releases_path) == 1; }));
	delete checker.data();
	EXPECT_TRUE(checker.isNull());
	// The worker's last report was sent before the destructor returned.
	QCoreApplication::sendPostedEvents();
	EXPECT_EQ(seen, (std::vector<std::string>{"update: 1.7.0.0", "completed"}));
}

TEST_F(UpdateCheck, RemindMeLaterClosesTheDialogAndKeepsTheOffer)
{
	url_opener browser;
	QDesktopServices::setUrlHandler("https", &browser, "open");
	offer_release("1.7.0");

	button(checker, "cancel")->click();
	EXPECT_FALSE(checker->isVisible());
	EXPECT_FALSE(checker->isModal());
	EXPECT_TRUE(main_window()->isVisible());
	EXPECT_TRUE(browser.opened.empty());

	offer_release("1.7.0");
	EXPECT_EQ(label(checker, "latestVersion")->text(), "1.7.0");
}

TEST_F(UpdateCheck, DownloadNowOpensTheDownloadPageAndClosesOBS)
{
	url_opener browser;
	QDesktopServices::setUrlHandler("https", &browser, "open");
	offer_release("1.7.0");

	button(checker, "ok")->click();
	EXPECT_FALSE(checker->isVisible());
	EXPECT_FALSE(checker->isModal());
	ASSERT_EQ(browser.opened.size(), 1u);
	EXPECT_EQ(browser.opened[0], QUrl(QString("https://%1/download-plugin").arg(vexra::build::production_domain)));
	EXPECT_EQ(browser.opened[0].host(), vexra::build::production_domain) << "never the sandbox";
	EXPECT_FALSE(main_window()->isVisible());
	EXPECT_FALSE(checker.isNull()) << "closing only hides the dialog";
}

namespace {
// Records what the form asks for and answers with the key, as the plug-in's translator would look it up.
class key_translator : public QTranslator {
public:
	mutable std::vector<std::string> asked;
	QString translate(const char *context, const char *source, const char *disambiguation, int) const override
	{
		if (std::string(context) != "Updater")
			return QString();
		asked.push_back(std::string(context) + " | " + source + " | " +
				(disambiguation ? disambiguation : "-"));
		if (!disambiguation)
			return QString();
		return QString("<%1>").arg(disambiguation);
	}
	bool isEmpty() const override { return false; }
};
} // namespace

TEST_F(UpdateCheck, FormTextsCarryTheirKeys)
{
	key_translator translator;
	QCoreApplication::installTranslator(&translator);
	updater keyed(main_window());
	QCoreApplication::removeTranslator(&translator);

	EXPECT_EQ(
		translator.asked,
		(std::vector<std::string>{
			"Updater | An update for the VEXRA plugin is available! | VEXRA::Updater.Title",
			"Updater | A new version of the VEXRA plugin is available for download. | VEXRA::Updater.Text",
			"Updater | Current Version: | VEXRA::Updater.Version.Current",
			"Updater | 0.0.0 | -",
			"Updater | Latest Version: | VEXRA::Updater.Version.Latest",
			"Updater | 1.0.0 | -",
			"Updater | Remind me Later | VEXRA::Updater.Cancel",
			"Updater | Download Now | VEXRA::Updater.Ok",
		}));
	EXPECT_EQ(keyed.windowTitle(), "<VEXRA::Updater.Title>");
	EXPECT_EQ(button(&keyed, "ok")->text(), "<VEXRA::Updater.Ok>");
	EXPECT_EQ(label(&keyed, "currentVersion")->text(), "0.0.0");

	// Without a translator the form shows its built-in English texts.
	EXPECT_EQ(checker->windowTitle(), "An update for the VEXRA plugin is available!");
	EXPECT_EQ(label(checker, "info")->text(), "A new version of the VEXRA plugin is available for download.");
	EXPECT_EQ(label(checker, "currentVersionLabel")->text(), "Current Version:");
	EXPECT_EQ(label(checker, "latestVersionLabel")->text(), "Latest Version:");
	EXPECT_EQ(button(checker, "cancel")->text(), "Remind me Later");
	EXPECT_EQ(button(checker, "ok")->text(), "Download Now");
}

TEST_F(UpdateCheck, FormLayout)
{
	EXPECT_EQ(checker->objectName(), "Updater");
	EXPECT_EQ(checker->size(), QSize(480, 236));
	EXPECT_FALSE(checker->isModal());
	EXPECT_FALSE(checker->testAttribute(Qt::WA_DeleteOnClose));
	EXPECT_EQ(checker->parentWidget(), main_window());
	EXPECT_EQ(label(checker, "logo")->minimumSize(), QSize(480, 120));
	EXPECT_EQ(label(checker, "logo")->maximumSize(), QSize(480, 120));
	EXPECT_TRUE(label(checker, "logo")->text().isEmpty());
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	EXPECT_FALSE(label(checker, "logo")->pixmap().isNull()) << "the banner resource";
#else
	EXPECT_FALSE(label(checker, "logo")->pixmap(Qt::ReturnByValue).isNull()) << "the banner resource";
#endif
	EXPECT_EQ(label(checker, "currentVersionLabel")->font().pointSize(), 12);
	EXPECT_EQ(label(checker, "currentVersionLabel")->font().weight(), QFont::Normal);
	EXPECT_EQ(label(checker, "currentVersion")->alignment(), Qt::AlignRight | Qt::AlignVCenter);
	EXPECT_EQ(button(checker, "ok")->font().pointSize(), 10);

	// Layout order: banner, text, the two version rows, a spacer, the buttons.
	QLayout *rows = layout(checker, "verticalLayout");
	ASSERT_EQ(rows->count(), 6);
	EXPECT_EQ(rows->itemAt(0)->widget(), label(checker, "logo"));
	EXPECT_EQ(rows->itemAt(1)->widget(), label(checker, "info"));
	EXPECT_EQ(rows->itemAt(2)->layout(), layout(checker, "horizontalLayout"));
	EXPECT_EQ(rows->itemAt(3)->layout(), layout(checker, "horizontalLayout_2"));
	EXPECT_NE(rows->itemAt(4)->spacerItem(), nullptr);
	EXPECT_EQ(rows->itemAt(5)->layout(), layout(checker, "horizontalLayout_3"));
	EXPECT_EQ(layout(checker, "horizontalLayout_3")->itemAt(0)->widget(), button(checker, "cancel"));
	EXPECT_EQ(layout(checker, "horizontalLayout_3")->itemAt(1)->widget(), button(checker, "ok"));
}

#include "updater_test.moc"

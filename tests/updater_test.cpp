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
#include <QMessageBox>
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
#include "log_capture.hpp"
#include "paths.hpp"
#include "service_double.hpp"
#include "frontend/dialogs/updater.hpp"
#include "service/version_info.hpp"
#include "support/form_parts.hpp"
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
	// The sanitizer's runtime looks this function up by its exact name at start-up, hence the C
	// linkage.
	return "ignore_noninstrumented_modules=1";
}
#endif

using namespace std::chrono_literals;
using vexra::test::button;
using vexra::test::label;
using vexra::test::part;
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
	// Only std::invalid_argument becomes text. An exception of another type escapes and fails the
	// test, so the table below also fixes the type thrown.
	try {
		return fields(version_info(text));
	} catch (const std::invalid_argument &failure) {
		return failure.what();
	}
}

QLayout *layout(QObject *dialog, const char *name)
{
	return part<QLayout>(dialog, name);
}

} // namespace

// Numbers out of range are refused, not wrapped: 65537 cut to 16 bits would read as 1. Because the
// hyphen part is removed before parsing, "-1.7.0" leaves nothing and "1-7.0" leaves just "1", and
// both lack the two numbers a version needs.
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
		{"v1.7.0", "1.7.0.0"}, // the usual tag convention
		{"V2.0-rc", "2.0.0.0"},
		{"65535.65535.65535.65535", "65535.65535.65535.65535"},
		{"1.2.3.4.5", "1.2.3.4 suffix .5"},    // three separators at most; the fourth one starts a suffix
		{"1.6.0b70000", "Malformed version."}, // every number within 16 bits, the suffix's too
		{"70000.0", "Malformed version."},
		{"65537.0.0", "Malformed version."},
		{"1.65536.65537", "Malformed version."},
		{"vv1.7.0", "Malformed version."},
		{"x1.7.0", "Malformed version."},
		{"release 1.7.0", "Malformed version."},
		{" 1. 2", "Malformed version."}, // no blanks, signs or empty numbers
		{"1.+2", "Malformed version."},
		{"1.-2.0", "Malformed version."},
		{"1..0", "Malformed version."},
		{"1.", "Malformed version."},
		{".1", "Malformed version."},
		{"1x.7.0", "Malformed version."},   // text between a number and its dot
		{"1.6.0.0b", "Malformed version."}, // exactly one character after the last number
		{"1.6x", "Malformed version."},
		{"1", "Malformed version."},
		{"v", "Malformed version."},
		{"", "Malformed version."},
		{"-1.7.0", "Malformed version."},
		{"1-7.0", "Malformed version."},
	};
	for (const auto &c : cases)
		EXPECT_EQ(parse(c.text), c.expected) << "text \"" << c.text << "\"";
}

// The update tests build on this number: they offer 1.7.0 as newer and 1.6.0 as nothing new, so a
// change of the running version changes their tables too.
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
		{"1.5.0z9", "1.6.0", false},   {"v1.7.0", "1.6.0.0", true},   {"1.6.0-zz", "1.6.0", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(version_info(c.left) > version_info(c.right), c.newer) << c.left << " > " << c.right;
	// Suffix characters compare as signed bytes: a byte above 0x7f sorts below every ASCII letter.
	version_info high("1.6.0b1"), letter("1.6.0b1");
	// Everything else in the two versions is equal, so the suffix alone decides: 0xe9 as a signed
	// byte is -23, below 'b' at 98.
	high.suffix = char(0xe9);
	EXPECT_TRUE(letter > high);
	EXPECT_FALSE(high > letter);
}

TEST(VersionInfo, TravelsAsAQtValueUnderItsName)
{
	// The second call shows that registering again does no harm, as happens when several users of
	// the type each register it.
	version_info::register_meta_type();
	version_info::register_meta_type();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	// Qt 6 returns a type object that is invalid for an unknown name, while Qt 5 returns a number,
	// with UnknownType for the same case. Either way the name must lead to the very type the
	// compiler knows.
	const QMetaType type = QMetaType::fromName("vexra::service::version_info");
	ASSERT_TRUE(type.isValid());
	EXPECT_EQ(type, QMetaType::fromType<version_info>());
#else
	const int type = QMetaType::type("vexra::service::version_info");
	ASSERT_NE(type, QMetaType::UnknownType);
	EXPECT_EQ(type, qMetaTypeId<version_info>());
#endif
	// The suffix and its number must survive the trip through QVariant too, not just the four
	// numbers.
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
	// QDesktopServices calls its handler by method name with the URL as the one argument, so this
	// must stay a slot called "open". The class's Q_OBJECT is also why the moc output is included
	// at the end of the source.
	void open(const QUrl &url) { opened.push_back(url); }
};

// The checker's code linked into this test, with its configuration pointing at the service double.
class UpdateCheck : public ::testing::Test {
protected:
	// The order matters: the service's domain goes into the configuration file, the file must
	// exist before the configuration is read, and the module pointer and locale must be set before
	// the checker's code asks for paths or texts. The checker comes last because its parent is the
	// host's main window.
	void SetUp() override
	{
		service.start();
		vexra::test::obs_host::write_plugin_config(
			root, vexra::test::config_with_token("\"sandbox\":true,\"sandbox_url\":\"" + service.domain() +
							     "\""));
		vexra::test::host_options options;
		options.root = root;
		// The host must not load the plug-in itself, or a second checker could send requests of
		// its own and upset the counts.
		options.load_plugin = false;
		options.load_browser = false;
		options.locale = language;
		host = std::make_unique<vexra::test::obs_host>(options);
		// Opening a module maps it and makes it known to libobs without running its load function.
		// The copy of the code linked into this test then uses that module for its files and
		// texts.
		ASSERT_EQ(obs_open_module(&module, vexra::test::paths::plugin_module, vexra::test::paths::plugin_data),
			  MODULE_SUCCESS);
		obs_module_set_pointer(module);
		// The texts are looked up through the module pointer, so this can only follow the line
		// that sets it.
		obs_module_set_locale(language);
		vexra::configuration::initialize();

		main_window()->show();
		// The main window owns the checker as a Qt child; the QPointer turns null whoever deletes
		// it.
		checker = new updater(main_window());
		// Connected before any check can start, so no signal is missed.
		record_signals();
	}

	void TearDown() override
	{
		// The checker goes while the configuration and the host still exist, since a running check
		// may need them until its destructor returns. Where a test has deleted it already the
		// pointer is null, and deleting null does nothing.
		delete checker.data();
		// The handler was a local object of the test body and is gone by now, so its registration
		// must not outlive the test.
		QDesktopServices::unsetUrlHandler("https");
		vexra::configuration::finalize();
		obs_module_free_locale();
		host.reset();
		obs_module_set_pointer(nullptr);
		service.stop();
	}

	// Valid only between SetUp() and TearDown(), while the host exists.
	QMainWindow *main_window() { return host->front().main_window(); }

	// OBS's language, and the plug-in's.
	const char *language = "en-US";
	// A member, so it is in place before SetUp() builds the first dialog; the banner checked in
	// FormLayout is a resource.
	vexra::test::plugin_resources resources;

	// The signals as the user-interface thread receives them, in order.
	void record_signals()
	{
		// With a queued connection the lambda runs in the receiver's thread, when the event loop
		// gets to it. So seen is touched by one thread only and needs no lock, even when the
		// worker emits the signal.
		QObject::connect(
			checker, &updater::error, &receiver,
			[this](QString message) { seen.push_back("error: " + message.toStdString()); },
			Qt::QueuedConnection);
		// Queued delivery copies the version into an event, which works only for a type known to
		// Qt's meta-type system.
		QObject::connect(
			checker, &updater::update_available, &receiver,
			[this](version_info info) { seen.push_back("update: " + fields(info)); }, Qt::QueuedConnection);
		// Every wait in these tests hangs on this entry, as it is the last signal of a check,
		// whether it failed or not.
		QObject::connect(
			checker, &updater::check_completed, &receiver, [this] { seen.push_back("completed"); },
			Qt::QueuedConnection);
	}

	// The message that tells the user the outcome of a check asked for.
	QMessageBox *outcome_box() { return main_window()->findChild<QMessageBox *>("vexra_update_outcome"); }

	// Counted from seen, so clearing seen also resets this count. Clear it before taking a
	// starting count, not between that and the wait.
	size_t completions() const { return size_t(std::count(seen.begin(), seen.end(), "completed")); }

	// Starts a check and runs the event loop until it has been handled.
	void check_and_wait()
	{
		// Taken before the check starts, so the completion of an earlier check is not mistaken for
		// this one's.
		const size_t before = completions();
		checker->check();
		// 30 seconds leave room for the checker's own timeout of ten.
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
	// Tests may delete the checker themselves; the pointer then reads as null, which TearDown()
	// relies on.
	QPointer<updater> checker;
	// Context object of the recording lambdas: it places them in the test's thread, and its
	// destruction ends the connections.
	QObject receiver;
	std::vector<std::string> seen;
};

} // namespace

TEST_F(UpdateCheck, NewerReleaseIsOfferedInTheDialog)
{
	EXPECT_FALSE(checker->isVisible());
	service.set_releases(R"([{"tag_name":"1.7.0","prerelease":false,"name":"Spring"}])");
	check_and_wait();

	// The offer must come before the completion, so whoever waits for the completion already finds
	// the dialog filled in.
	EXPECT_EQ(seen, (std::vector<std::string>{"update: 1.7.0.0", "completed"}));
	EXPECT_TRUE(checker->isVisible());
	EXPECT_TRUE(checker->isModal());
	EXPECT_EQ(label(checker, "currentVersion")->text(), "1.6.0");
	EXPECT_EQ(label(checker, "latestVersion")->text(), "1.7.0");

	// Exactly one request, sent to the API host under the configured sandbox domain.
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

TEST_F(UpdateCheck, SeveralNewerReleasesOfferOnlyTheNewest)
{
	// In the first list 1.9.0 is the highest but is a prerelease, so 1.8.0 wins. In the second the
	// order is mixed, and 1.8.0b1 beats v1.8.0 because a suffix ranks above none; the label still
	// shows just "1.8.0".
	const struct {
		const char *list;
		std::string newest;
	} cases[] = {
		{R"([{"tag_name":"1.8.0","prerelease":false},{"tag_name":"1.9.0","prerelease":true},
		    {"tag_name":"1.7.1","prerelease":false}])",
		 "1.8.0.0"},
		{R"([{"tag_name":"1.7.1","prerelease":false},{"tag_name":"v1.8.0","prerelease":false},
		    {"tag_name":"1.7.5","prerelease":false},{"tag_name":"1.8.0b1","prerelease":false}])",
		 "1.8.0.0 suffix b1"},
	};
	for (const auto &c : cases) {
		// The same checker serves all cases, so the signals of the case before must go first.
		seen.clear();
		service.set_releases(c.list);
		check_and_wait();
		EXPECT_EQ(seen, (std::vector<std::string>{"update: " + c.newest, "completed"})) << c.list;
		EXPECT_EQ(label(checker, "latestVersion")->text(), "1.8.0");
	}
}

TEST_F(UpdateCheck, NothingNewerOnlyCompletes)
{
	// Three reasons for no offer: a newer release that is only a prerelease, the running version
	// written in other ways ("1.6", "V1.6.0"), and an older one. An empty list is a valid answer
	// and not an error.
	const char *lists[] = {
		R"([{"tag_name":"1.7.0","prerelease":true}])",   R"([{"tag_name":"1.6.0.0","prerelease":false}])",
		R"([{"tag_name":"1.6","prerelease":false}])",    R"([{"tag_name":"1.5.9","prerelease":false}])",
		R"([{"tag_name":"V1.6.0","prerelease":false}])", R"([])",
	};
	for (const char *list : lists) {
		seen.clear();
		service.set_releases(list);
		check_and_wait();
		EXPECT_EQ(seen, std::vector<std::string>{"completed"}) << list;
		EXPECT_FALSE(checker->isVisible()) << list;
	}
	// One request for each list: a round that completed without asking the service would show
	// here.
	EXPECT_EQ(service.count("GET", releases_path), std::size(lists));
	EXPECT_FALSE(vexra::test::log_capture::instance().contains("[VEXRA Pro]"));
}

// One unreadable entry costs only itself: it is logged and skipped, and the rest of the list counts.
TEST_F(UpdateCheck, MalformedEntriesAreSkippedAndTheRestCounts)
{
	// The refused entries name versions such as 1.9.0 or 2.0, which would beat the good 1.7.0 if
	// one of them slipped through. In the last entry the JSON escape becomes a real line break,
	// and the log must show it as backslash and n so that the message stays on one line.
	const struct {
		const char *entry;
		const char *reason;
	} cases[] = {
		{R"({"tag_name":"1.9.0"})", R"(not an object with "tag_name" and "prerelease")"},
		{R"(["1.9.0",false])", R"(not an object with "tag_name" and "prerelease")"},
		{R"({"tag_name":"1.9.0","prerelease":"false"})", "type must be boolean, but is string"},
		{R"({"tag_name":190,"prerelease":false})", "type must be string, but is number"},
		{R"({"tag_name":"1","prerelease":false})", "Malformed version. Tag '1'"},
		{R"({"tag_name":"65537.0.0","prerelease":false})", "Malformed version. Tag '65537.0.0'"},
		{R"({"tag_name":"release 2.0","prerelease":false})", "Malformed version. Tag 'release 2.0'"},
		{R"({"tag_name":"x\n12:00:00.000: [VEXRA Pro] forged","prerelease":false})",
		 R"(Malformed version. Tag 'x\n12:00:00.000: [VEXRA Pro] forged')"},
	};
	std::string list = "[";
	for (const auto &c : cases)
		list += std::string(c.entry) + ",";
	// The valid entry stands last, so it is reached only if none of the bad ones ends the loop.
	// The others keep their table order, which makes the table index the entry number in the log.
	list += R"({"tag_name":"1.7.0","prerelease":false}])";
	serve(reply::json(list));
	vexra::test::log_capture::instance().clear();
	check_and_wait();

	EXPECT_EQ(seen, (std::vector<std::string>{"update: 1.7.0.0", "completed"}));
	EXPECT_TRUE(checker->isVisible());
	EXPECT_EQ(label(checker, "latestVersion")->text(), "1.7.0");
	auto warnings = vexra::test::log_capture::instance().matching("[VEXRA Pro] ");
	ASSERT_EQ(warnings.size(), std::size(cases));
	for (size_t i = 0; i < std::size(cases); ++i) {
		EXPECT_EQ(warnings[i].level, LOG_WARNING);
		const std::string start =
			"[VEXRA Pro] Entry " + std::to_string(i) + " of the release list was skipped: ";
		// A search that may only match at position 0 is a test for how the text starts.
		EXPECT_EQ(warnings[i].text.rfind(start, 0), 0u) << warnings[i].text;
		EXPECT_NE(warnings[i].text.find(cases[i].reason), std::string::npos) << warnings[i].text;
	}
}

// The check as a whole fails: its text is signalled and logged once as a warning, and nothing is shown.
TEST_F(UpdateCheck, FailuresEndTheCheckWithTheirText)
{
	// The cases follow an answer through the check. A status other than success decides before the
	// body is read, so a valid list with code 500 still fails. An object parses but is no list.
	// The trailing comma is reported at column 42, where the closing bracket stands after 41
	// characters. The large bodies are one bracket pair around 1 MiB of blanks, two bytes over the
	// limit, and then a larger one that comes without its size, so the limit must also hold while
	// receiving.
	const struct {
		reply answer;
		std::string error;
		std::string logged = error; // the same text, its control characters and stray bytes escaped
		// What newer libraries say instead: libcurl 8.10 and later call a TLS connection that ends early a
		// failed receive; nlohmann/json 3.12 names an empty input.
		std::string newer_library = {};
	} cases[] = {
		{reply::json(R"({"tag_name":"1.7.0","prerelease":false})"), "JSON response is malformed."},
		{reply::json(R"([{"tag_name":"1.7.0","prerelease":false},])"),
		 "[json.exception.parse_error.101] parse error at line 1, column 42: syntax error while parsing value - "
		 "unexpected ']'; expected '[', '{', or a literal"},
		{reply::json(R"([/* comment */])"),
		 "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - "
		 "invalid literal; last read: '[/'"},
		{reply::json(""),
		 "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
		 "unexpected end of input; expected '[', '{', or a literal",
		 {},
		 "[json.exception.parse_error.101] parse error at line 1, column 1: attempting to parse an empty input; "
		 "check that your input string or stream contains the expected JSON"},
		{reply::garbage(),
		 "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
		 "invalid literal; last read: '\xEF\xBF\xBD'", // the stray byte, read as UTF-8
		 "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
		 "invalid literal; last read: '\\xff'"},
		{reply::text(404, "not here"), "Server responded with code 404."},
		{reply::json(R"([{"tag_name":"1.7.0","prerelease":false}])", 500), "Server responded with code 500."},
		{reply::json(R"([{"tag_name":"1.7.0","prerelease":false}])").cut_short(),
		 "Failed to query server for updates: Transferred a partial file",
		 {},
		 "Failed to query server for updates: Failure when receiving data from the peer"},
		{reply::json("[" + std::string(1024 * 1024, ' ') + "]"), "The service's release list exceeds 1 MiB."},
		{reply::json("[" + std::string(3 * 1024 * 1024, ' ') + "]").unsized(),
		 "The service's release list exceeds 1 MiB."},
	};
	for (const auto &c : cases) {
		seen.clear();
		vexra::test::log_capture::instance().clear();
		serve(c.answer);
		check_and_wait();
		std::string error = c.error;
		// Cases that pass {} to get to the newer wording leave logged empty, which here means the
		// same text as the signal.
		std::string logged_error = c.logged.empty() ? c.error : c.logged;
		// The newer wording counts only if the signal really carried it, and then the log must
		// carry it too; a mix of both wordings fails.
		if (!c.newer_library.empty() && !seen.empty() && seen[0] == "error: " + c.newer_library)
			error = logged_error = c.newer_library;
		EXPECT_EQ(seen, (std::vector<std::string>{"error: " + error, "completed"})) << c.answer.body;
		EXPECT_FALSE(checker->isVisible()) << c.answer.body;
		auto logged = vexra::test::log_capture::instance().matching("[VEXRA Pro] ");
		ASSERT_EQ(logged.size(), 1u) << c.answer.body;
		EXPECT_EQ(logged[0].level, LOG_WARNING);
		EXPECT_EQ(logged[0].text, "[VEXRA Pro] The update check failed: " + logged_error);
		EXPECT_EQ(outcome_box(), nullptr) << "an automatic check tells the user nothing";
	}
}

// The JSON library quotes what it read; from a long broken answer only the start is reported.
TEST_F(UpdateCheck, LongFailureTextIsCutShort)
{
	// The opening quote is never closed, so the parser reads all 100000 letters before it fails
	// and would quote them all in its message.
	serve(reply::json("\"" + std::string(100000, 'a')));
	vexra::test::log_capture::instance().clear();
	check_and_wait();
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].rfind("error: [json.exception.parse_error.101] parse error at line 1", 0), 0u) << seen[0];
	// 7 characters of prefix, 512 of the message and 3 dots make 522.
	EXPECT_EQ(seen[0].size(), std::string("error: ").size() + 512 + 3);
	EXPECT_EQ(seen[0].substr(seen[0].size() - 6), "aaa...");
	auto logged = vexra::test::log_capture::instance().matching("The update check failed");
	ASSERT_EQ(logged.size(), 1u);
	// Dropping the 7 characters of "error: " leaves the message itself: signal and log are cut at
	// the same place.
	EXPECT_EQ(logged[0].text, "[VEXRA Pro] The update check failed: " + seen[0].substr(7));
}

// The menu's check tells the user what it found, also when that is nothing, or why it failed.
TEST_F(UpdateCheck, CheckAskedForByTheUserAlwaysReports)
{
	// The box's texts differ from those signalled: for 503 it says what the service answered, and
	// for an unreadable list it quotes nothing from the answer.
	const struct {
		const char *name;
		reply answer;
		QMessageBox::Icon icon;
		const char *message; // null: no message, the update dialog instead
	} cases[] = {
		{"nothing newer", reply::json(R"([{"tag_name":"1.6.0","prerelease":false}])"), QMessageBox::Information,
		 "VEXRA is up to date (1.6.0)."},
		{"empty list", reply::json("[]"), QMessageBox::Information, "VEXRA is up to date (1.6.0)."},
		{"failure", reply::text(503, "busy"), QMessageBox::Warning,
		 "Could not check for updates: the service answered HTTP 503."},
		{"unreadable answer, with markup", reply::json("<b>new</b>"), QMessageBox::Warning,
		 "Could not check for updates: the service's list of releases cannot be read."},
		{"newer release", reply::json(R"([{"tag_name":"1.7.0","prerelease":false}])"), QMessageBox::NoIcon,
		 nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Hidden before each case, so a visible dialog afterwards comes from this check.
		checker->hide();
		serve(c.answer);
		const size_t before = completions();
		checker->check_and_report();
		ASSERT_TRUE(host->wait_for([&] { return completions() > before; }, 30000));
		// The recording slot may run before other work queued by the same check, so one more round
		// of events is given before looking for the box.
		host->process_events();
		QMessageBox *box = outcome_box();
		if (!c.message) {
			EXPECT_EQ(box, nullptr);
			EXPECT_TRUE(checker->isVisible());
			continue;
		}
		ASSERT_NE(box, nullptr);
		EXPECT_TRUE(box->isVisible());
		EXPECT_EQ(box->icon(), c.icon);
		EXPECT_EQ(box->text().toStdString(), c.message);
		EXPECT_EQ(box->textFormat(), Qt::PlainText) << "text from the service is never markup";
		EXPECT_EQ(box->windowTitle(), "VEXRA Update Check");
		EXPECT_FALSE(checker->isVisible());
		box->button(QMessageBox::Ok)->click();
		// Qt handles deferred deletions only in an event loop or when asked for them like this.
		// Without it the closed box would still be a child of the main window, and the next case
		// would find it.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		EXPECT_EQ(outcome_box(), nullptr) << "closed, the message is gone";
	}
}

class UpdateCheckInGerman : public UpdateCheck {
protected:
	// Set in the constructor because SetUp() reads it, for the host as well as for the plug-in's
	// texts.
	UpdateCheckInGerman() { language = "de-DE"; }
};

// In another language the user reads why in that language, and closes the message with OBS's own OK; the
// signal and the log keep the English text.
TEST_F(UpdateCheckInGerman, FailureIsToldInTheUsersLanguage)
{
	// Works only after SetUp() has loaded the locale. The expected texts come from the same locale
	// files the plug-in uses, so a reworded translation does not break the test.
	const auto text = [](const char *key) { return QString::fromUtf8(obs_module_text(key)); };
	const struct {
		const char *name;
		reply answer;
		QString reason;
	} cases[] = {
		{"refused", reply::text(503, "busy"), text("Updater.Failed.Status").arg(503)},
		{"unreadable", reply::json("{}"), text("Updater.Failed.Unreadable")},
		{"too large", reply::json("[" + std::string(1024 * 1024, ' ') + "]"), text("Updater.Failed.TooLarge")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		serve(c.answer);
		const size_t before = completions();
		checker->check_and_report();
		ASSERT_TRUE(host->wait_for([&] { return completions() > before; }, 30000));
		host->process_events();
		ASSERT_NE(outcome_box(), nullptr);
		// Makes sure that the reason is a specific one, not the text for unknown failures.
		EXPECT_NE(c.reason, text("Updater.Failed.Unknown"));
		// The reason is filled into the surrounding sentence, and in the first case the status
		// code had already been filled into the reason.
		EXPECT_EQ(outcome_box()->text(), text("Updater.Failed").arg(c.reason));
		EXPECT_EQ(outcome_box()->windowTitle(), text("Updater.Check.Title"));
		EXPECT_EQ(outcome_box()->button(QMessageBox::Ok)->text().toStdString(), host->front().obs_text("OK"));
		outcome_box()->close();
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
	// Seen is not cleared between these cases, so the English text of the first one must appear in
	// it exactly once.
	EXPECT_EQ(std::count(seen.begin(), seen.end(), "error: Server responded with code 503."), 1);
}

// A check started by itself is running when the user asks: that check's outcome is reported.
TEST_F(UpdateCheck, AskingWhileACheckRunsReportsThatCheck)
{
	// The delay keeps the first check running while the next two lines are executed.
	serve(reply::json("[]").after(300ms));
	checker->check();
	// Starts no request of its own; it only marks the running check as one to report, which the
	// request count below confirms.
	checker->check_and_report();
	ASSERT_TRUE(host->wait_for([&] { return completions() == 1; }));
	host->process_events();
	EXPECT_EQ(service.count("GET", releases_path), 1u);
	ASSERT_NE(outcome_box(), nullptr);
	EXPECT_EQ(outcome_box()->text(), "VEXRA is up to date (1.6.0).");

	// The next check started by itself reports nothing again.
	outcome_box()->close();
	// The old box must really be gone, or the last expectation would find it and not a new one.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	check_and_wait();
	host->process_events();
	EXPECT_EQ(outcome_box(), nullptr);
}

TEST_F(UpdateCheck, ServiceThatNeverAnswersTimesOutAfterTenSeconds)
{
	// The reply never comes, so only the checker's own timeout can end the check; the error text
	// is libcurl's.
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
	// Deleting before counting matters: a second check that had merely been put off would
	// otherwise send its request after the count. TearDown() then meets a null pointer.
	delete checker.data(); // waits for any check still running
	EXPECT_EQ(service.count("GET", releases_path), 1u);
}

TEST_F(UpdateCheck, ACheckAfterCompletionStartsANewRequest)
{
	// The counterpart of the dropped check: once a check has completed, the next call is accepted
	// again.
	check_and_wait();
	check_and_wait();
	EXPECT_EQ(service.count("GET", releases_path), 2u);
	EXPECT_EQ(seen, (std::vector<std::string>{"completed", "completed"}));
}

// The checker goes when OBS exits: a check that waits for a slow service is stopped, not waited for.
TEST_F(UpdateCheck, DestroyingTheCheckerStopsTheRunningCheck)
{
	// The answer would take 20 seconds and the timeout ten, both far above the 3 seconds allowed
	// below, so only the stop can end the check in time.
	serve(reply::json(R"([{"tag_name":"1.7.0","prerelease":false}])").after(20s));
	checker->check();
	// Waits until the request has reached the service, so that the deletion meets a transfer under
	// way and not a check that has yet to start.
	ASSERT_TRUE(host->wait_for([&] { return service.count(releases_path) == 1; }));
	const auto start = std::chrono::steady_clock::now();
	delete checker.data();
	// Generous: libcurl looks at the stop about once a second.
	EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
	EXPECT_TRUE(checker.isNull());
	// The worker's last report was sent before the destructor returned; a stopped check blames nobody.
	QCoreApplication::sendPostedEvents();
	// Neither an error nor an update is reported, although the answer on its way held a newer
	// release.
	EXPECT_EQ(seen, (std::vector<std::string>{"completed"}));
	EXPECT_FALSE(vexra::test::log_capture::instance().contains("The update check failed"));
}

TEST_F(UpdateCheck, RemindMeLaterClosesTheDialogAndKeepsTheOffer)
{
	url_opener browser;
	// Without a handler of its own the test would open the real browser.
	QDesktopServices::setUrlHandler("https", &browser, "open");
	offer_release("1.7.0");

	button(checker, "cancel")->click();
	EXPECT_FALSE(checker->isVisible());
	// The dialog is modal only while it shows an offer; left modal when hidden, it would carry
	// that over to its next use.
	EXPECT_FALSE(checker->isModal());
	EXPECT_TRUE(main_window()->isVisible());
	EXPECT_TRUE(browser.opened.empty());

	// Putting the offer off is not remembered: the next check offers the same release again.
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
	// The test's configuration selects the sandbox for requests, yet the download page is taken
	// from the domain set at build time.
	EXPECT_EQ(browser.opened[0], QUrl(QString("https://%1/download-plugin").arg(vexra::build::production_domain)));
	EXPECT_EQ(browser.opened[0].host(), vexra::build::production_domain) << "never the sandbox";
	// Closing the main window is how OBS is asked to exit, so that the installer can replace the
	// plug-in.
	EXPECT_FALSE(main_window()->isVisible());
	EXPECT_FALSE(checker.isNull()) << "closing only hides the dialog";
}

namespace {
// Records what the form asks for and answers with the key, as the plug-in's translator would look it up.
class key_translator : public QTranslator {
public:
	// Mutable because Qt calls translate() as a const method.
	mutable std::vector<std::string> asked;
	QString translate(const char *context, const char *source, const char *disambiguation, int) const override
	{
		// Other contexts, such as Qt's own texts, are neither recorded nor changed: a null string
		// tells Qt that this translator has no entry.
		if (std::string(context) != "Updater")
			return QString();
		asked.push_back(std::string(context) + " | " + source + " | " +
				(disambiguation ? disambiguation : "-"));
		// The key travels in the disambiguation. A text without one is a placeholder such as
		// "0.0.0"; it is recorded but keeps its source text.
		if (!disambiguation)
			return QString();
		return QString("<%1>").arg(disambiguation);
	}
	// A QTranslator that has loaded no file reports itself empty; this answer makes
	// installTranslator() treat it as a working one.
	bool isEmpty() const override { return false; }
};
} // namespace

TEST_F(UpdateCheck, FormTextsCarryTheirKeys)
{
	key_translator translator;
	// Installed only around one constructor: keyed gets its texts through the translator, while
	// checker was built in SetUp() without it and shows the built-in ones.
	QCoreApplication::installTranslator(&translator);
	updater keyed(main_window());
	QCoreApplication::removeTranslator(&translator);

	// The list is in the order in which the form asks, so moving a text within the form changes
	// it; "-" marks a text without a key.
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
	// The version labels keep their placeholders until a check makes an offer.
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
	// Closing must only hide the dialog, because the same object runs the later checks.
	EXPECT_FALSE(checker->testAttribute(Qt::WA_DeleteOnClose));
	EXPECT_EQ(checker->parentWidget(), main_window());
	// Equal minimum and maximum fix the banner at the dialog's full width of 480.
	EXPECT_EQ(label(checker, "logo")->minimumSize(), QSize(480, 120));
	EXPECT_EQ(label(checker, "logo")->maximumSize(), QSize(480, 120));
	EXPECT_TRUE(label(checker, "logo")->text().isEmpty());
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	// Qt 6 returns the pixmap by value; Qt 5 has to be asked for that with a tag, as its plain
	// call returns a pointer.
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
	// Stops the test on a wrong count, since itemAt() returns null past the end and the lines
	// below use its result unchecked.
	ASSERT_EQ(rows->count(), 6);
	EXPECT_EQ(rows->itemAt(0)->widget(), label(checker, "logo"));
	EXPECT_EQ(rows->itemAt(1)->widget(), label(checker, "info"));
	// An item answers widget(), layout() or spacerItem() with null unless it is of that kind, so
	// each line checks the kind as well as the place.
	EXPECT_EQ(rows->itemAt(2)->layout(), layout(checker, "horizontalLayout"));
	EXPECT_EQ(rows->itemAt(3)->layout(), layout(checker, "horizontalLayout_2"));
	EXPECT_NE(rows->itemAt(4)->spacerItem(), nullptr);
	EXPECT_EQ(rows->itemAt(5)->layout(), layout(checker, "horizontalLayout_3"));
	EXPECT_EQ(layout(checker, "horizontalLayout_3")->itemAt(0)->widget(), button(checker, "cancel"));
	EXPECT_EQ(layout(checker, "horizontalLayout_3")->itemAt(1)->widget(), button(checker, "ok"));
}

#include "updater_test.moc"

// The theme download on its own, over TLS from the service double, which breaks off, stalls, ignores
// ranges, changes the file and turns busy the way home connections and real servers do.
#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "support/installer_harness.hpp"
#include "support/slow_lookup.hpp"
#include "theme/archive_download.hpp"
#include "theme/install_cancelled.hpp"
#include "theme/install_error.hpp"

using namespace vexra::test;
using vexra::theme::archive_download;
using vexra::theme::download_retry;
using vexra::theme::download_state;
using vexra::theme::install_limits;
using namespace std::chrono_literals;

namespace {
constexpr size_t archive_size = 300000;
constexpr char first_etag[] = "\"v1\"";
constexpr char modified[] = "Tue, 15 Dec 2026 12:00:00 GMT";
constexpr char other_date[] = "Wed, 16 Dec 2026 08:30:00 GMT";

std::string noise(size_t size)
{
	std::mt19937 generator(11);
	std::string bytes(size, '\0');
	for (auto &b : bytes)
		b = static_cast<char>(generator());
	return bytes;
}

// A table row's name as it can stand in an address.
std::string file_name(std::string name)
{
	std::replace(name.begin(), name.end(), ' ', '-');
	return name + ".pack";
}

install_limits quick()
{
	install_limits limits;
	limits.retry_wait = 10ms;
	return limits;
}

struct download_result {
	bool complete = false;
	bool cancelled = false;
	std::string error;
	// The first notice of each wait.
	std::vector<download_retry> waits;
	std::vector<std::pair<uint64_t, uint64_t>> progress;
	uint64_t received = 0;
	int attempts = 0;
};

class Download : public installer_harness {
public:
	void SetUp() override { start(); }

	fs::path file() const { return root.path() / "theme.pack.part"; }
	// Called as each wait begins.
	std::function<void()> on_wait;

	download_result fetch(
		const std::string &url, install_limits limits = quick(),
		std::function<bool()> stop = [] { return false; })
	{
		download_result result;
		archive_download::handlers events;
		events.progress = [&](uint64_t now, uint64_t total, download_state) {
			result.progress.emplace_back(now, total);
		};
		events.waiting = [&](const download_retry &retry) {
			if (!result.waits.empty() && result.waits.back().attempt == retry.attempt)
				return;
			result.waits.push_back(retry);
			if (on_wait)
				on_wait();
		};
		events.stop_requested = stop;
		archive_download download(url, file(), true, limits, "Test", events);
		try {
			download.run();
			result.complete = true;
		} catch (const vexra::theme::install_cancelled &) {
			result.cancelled = true;
		} catch (const vexra::theme::install_error &error) {
			result.error = as_older_libcurl(error.what());
		}
		result.received = download.bytes_received();
		result.attempts = download.attempts_made();
		return result;
	}

	// The Range and If-Range of every request for `path`, as "range|if-range".
	std::vector<std::string> asked_for(const std::string &path) const
	{
		std::vector<std::string> asked;
		for (const auto &request : service.requests())
			if (request.path == path)
				asked.push_back(request.header("Range") + "|" + request.header("If-Range"));
		return asked;
	}

	std::vector<std::string> paths_asked() const
	{
		std::vector<std::string> paths;
		for (const auto &request : service.requests())
			paths.push_back(request.path);
		return paths;
	}
};

struct plan_case {
	const char *name;
	std::vector<transfer_plan> plans;
	std::vector<std::string> asked; // Range|If-Range of each request
	std::string error;              // empty: the whole archive arrives
	uint64_t extra_bytes = 0;       // received beyond the archive: parts thrown away
	std::vector<int> waits;         // the attempts waited for
	install_limits limits = quick();
};
} // namespace

// Each retry asks only for the rest, vouched for by the first answer's ETag or date; whatever the server
// answers, the file ends as the server's whole archive or the download fails with the last reason.
TEST_F(Download, FaultPlansEndWithTheWholeArchiveOrTheLastReason)
{
	const std::string archive = noise(archive_size);
	const std::string v1 = std::string("|") + first_etag;
	install_limits busy_only_thrice = quick();
	busy_only_thrice.attempts = 3;
	install_limits silent = quick();
	silent.stall_time = 1s;
	const std::vector<plan_case> cases = {
		{"cut three times",
		 {transfer_plan::cut(100000), transfer_plan::cut(50000), transfer_plan::cut(1),
		  transfer_plan::normal()},
		 {"|", "bytes=100000-" + v1, "bytes=150000-" + v1, "bytes=150001-" + v1},
		 "",
		 0,
		 {2, 3, 4}},
		{"ranges ignored",
		 {transfer_plan::cut(100000), transfer_plan::whole()},
		 {"|", "bytes=100000-" + v1},
		 "",
		 100000,
		 {2}},
		{"file changed",
		 {transfer_plan::cut(100000), transfer_plan::normal().with_etag("\"v2\"")},
		 {"|", "bytes=100000-" + v1},
		 "",
		 100000,
		 {2}},
		{"only a date",
		 {transfer_plan::cut(100000).with_etag(""), transfer_plan::normal().with_etag("")},
		 {"|", "bytes=100000-|" + std::string(modified)},
		 "",
		 0,
		 {2}},
		// Nothing vouches for the part: the retry asks for all of it.
		{"no validator",
		 {transfer_plan::cut(100000).with_etag("").with_last_modified(""),
		  transfer_plan::normal().with_etag("").with_last_modified("")},
		 {"|", "|"},
		 "",
		 100000,
		 {2}},
		{"weak ETag only",
		 {transfer_plan::cut(100000).with_etag("W/\"v1\"").with_last_modified(""),
		  transfer_plan::normal().with_etag("W/\"v1\"").with_last_modified("")},
		 {"|", "|"},
		 "",
		 100000,
		 {2}},
		// A server that ignores If-Range: its part is taken while its ETag is the first answer's, and
		// thrown away with the rest when the ETag (or, without one, the date) tells of another version.
		{"If-Range ignored, same version",
		 {transfer_plan::cut(100000).ignoring_if_range(), transfer_plan::normal().ignoring_if_range()},
		 {"|", "bytes=100000-" + v1},
		 "",
		 0,
		 {2}},
		{"206 with another ETag",
		 {transfer_plan::cut(100000), transfer_plan::normal().with_etag("\"v2\"").ignoring_if_range()},
		 {"|", "bytes=100000-" + v1, "|"},
		 "",
		 100000,
		 {2}},
		{"206 with another date",
		 {transfer_plan::cut(100000).with_etag(""),
		  transfer_plan::normal().with_etag("").with_last_modified(other_date).ignoring_if_range()},
		 {"|", "bytes=100000-|" + std::string(modified), "|"},
		 "",
		 100000,
		 {2}},
		{"lying Content-Range",
		 {transfer_plan::cut(100000), transfer_plan::normal().with_content_range("bytes 5-9/10"),
		  transfer_plan::normal()},
		 {"|", "bytes=100000-" + v1, "|"},
		 "",
		 100000,
		 {2}},
		{"range not satisfiable",
		 {transfer_plan::cut(100000), transfer_plan::fail(416), transfer_plan::normal()},
		 {"|", "bytes=100000-" + v1, "|"},
		 "",
		 100000,
		 {2}},
		{"silent, then resumed",
		 {transfer_plan::cut(100000).stalled(15s), transfer_plan::normal()},
		 {"|", "bytes=100000-" + v1},
		 "",
		 0,
		 {2},
		 silent},
		{"cut every time",
		 {transfer_plan::cut(1000)},
		 {"|", "bytes=1000-" + v1, "bytes=2000-" + v1, "bytes=3000-" + v1, "bytes=4000-" + v1},
		 "Download failed: Transferred a partial file.",
		 0,
		 {2, 3, 4, 5}},
		{"too many requests", {transfer_plan::fail(429), transfer_plan::normal()}, {"|", "|"}, "", 0, {2}},
		{"gateway timeout", {transfer_plan::fail(504), transfer_plan::normal()}, {"|", "|"}, "", 0, {2}},
		{"refused",
		 {transfer_plan::fail(404)},
		 {"|"},
		 "Download failed: HTTP response code said error (HTTP 404).",
		 0,
		 {}},
		{"busy to the end",
		 {transfer_plan::fail(503)},
		 {"|", "|", "|"},
		 "Download failed: HTTP response code said error (HTTP 503).",
		 0,
		 {2, 3},
		 busy_only_thrice},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = "/files/" + file_name(c.name);
		service.serve_file(path, archive, c.plans);
		service.clear_requests();
		auto result = fetch(service.web_url(path.substr(1)), c.limits);

		EXPECT_EQ(result.error, c.error);
		EXPECT_EQ(result.complete, c.error.empty());
		if (result.complete)
			EXPECT_TRUE(read_file(file()) == archive) << "the file is the archive, byte for byte";
		EXPECT_EQ(asked_for(path), c.asked);
		std::vector<int> waited;
		for (const auto &wait : result.waits) {
			waited.push_back(wait.attempt);
			EXPECT_EQ(wait.attempts, c.limits.attempts);
		}
		EXPECT_EQ(waited, c.waits);
		if (result.complete)
			EXPECT_EQ(result.received, archive_size + c.extra_bytes);
		// The numbers never fall back while parts are only added.
		if (result.complete && c.extra_bytes == 0)
			for (size_t i = 1; i < result.progress.size(); ++i)
				EXPECT_GE(result.progress[i].first, result.progress[i - 1].first);
		EXPECT_EQ(log_capture::instance().count("[VEXRA Pro] Download of Theme 'Test' interrupted: "),
			  c.waits.size());
		log_capture::instance().clear();
	}
}

// A server's Retry-After counts instead of the next step of the doubling waits, up to the limit.
TEST_F(Download, RetryAfterIsHonouredUpToTheLimit)
{
	const std::string archive = noise(archive_size);
	install_limits limits = quick();
	limits.retry_after_limit = 2s;
	struct {
		const char *name;
		int retry_after;
		int shown;
	} cases[] = {{"asked", 1, 1}, {"asked too much", 3600, 2}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = "/files/" + file_name(c.name);
		service.serve_file(path, archive, {transfer_plan::fail(503, c.retry_after), transfer_plan::normal()});
		auto result = fetch(service.web_url(path.substr(1)), limits);
		EXPECT_TRUE(result.complete) << result.error;
		ASSERT_EQ(result.waits.size(), 1u);
		EXPECT_EQ(result.waits[0].seconds, c.shown);
		EXPECT_TRUE(result.waits[0].server_busy);
	}
}

// A retry goes to where the redirect led. When that address was good for one request only, the original
// one is asked once more, and the download still continues where it stood.
TEST_F(Download, RetriesGoWhereTheRedirectLedOrBackToTheStart)
{
	const std::string archive = noise(archive_size);
	struct {
		const char *name;
		std::vector<transfer_plan> plans;
		std::vector<std::string> paths;
	} cases[] = {
		{"kept",
		 {transfer_plan::cut(100000), transfer_plan::normal()},
		 {"/themes/kept", "/files/kept", "/files/kept"}},
		{"once",
		 {transfer_plan::cut(100000), transfer_plan::fail(404), transfer_plan::normal()},
		 {"/themes/once", "/files/once", "/files/once", "/themes/once", "/files/once"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string name = c.name;
		service.serve_file("/files/" + name, archive, c.plans);
		service.script("GET", "/themes/" + name, {reply::redirect(service.web_url("files/" + name))});
		service.clear_requests();
		auto result = fetch(service.web_url("themes/" + name));
		EXPECT_TRUE(result.complete) << result.error;
		EXPECT_TRUE(read_file(file()) == archive);
		EXPECT_EQ(result.received, archive_size);
		EXPECT_EQ(paths_asked(), c.paths);
	}
}

// A connection that cannot be made is no dropped one: it ends at once, unless bytes came before.
TEST_F(Download, NoConnectionIsRetriedOnlyAfterBytesArrived)
{
	service.serve_file("/files/gone.pack", noise(archive_size), {transfer_plan::cut(100000)});
	const std::string url = service.web_url("files/gone.pack");
	const std::string refused = std::string("Download failed: ") + curl_easy_strerror(CURLE_COULDNT_CONNECT) + ".";
	// The first answer breaks off, then the server is gone for good.
	on_wait = [&] { service.stop(); };
	auto result = fetch(url);
	EXPECT_EQ(result.attempts, 5) << "every attempt after the first bytes";
	EXPECT_EQ(result.error, refused);

	on_wait = nullptr;
	fs::remove(file());
	auto never = fetch(url);
	EXPECT_EQ(never.attempts, 1);
	EXPECT_TRUE(never.waits.empty());
	EXPECT_EQ(never.error, refused);
}

// Cancel ends a wait at once, however long it was to be, and the file stays for the caller to remove.
TEST_F(Download, CancelEndsAWaitAtOnce)
{
	service.serve_file("/files/c.pack", noise(archive_size), {transfer_plan::cut(1000)});
	install_limits limits = quick();
	limits.retry_wait = 60s;
	bool waiting = false;
	on_wait = [&] { waiting = true; };
	const auto begin = std::chrono::steady_clock::now();
	auto result = fetch(service.web_url("files/c.pack"), limits, [&] { return waiting; });
	EXPECT_TRUE(result.cancelled);
	EXPECT_EQ(result.attempts, 1);
	EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s) << "the minute's wait was cut short";
}

// Cancel during a name lookup that hangs (20 s here, as a broken resolver's) ends the download at once:
// libcurl does not wait for the lookup. 3 s leaves room for a loaded machine and the sanitizers.
TEST_F(Download, CancelDuringASlowNameLookupEndsAtOnce)
{
	using clock = std::chrono::steady_clock;
	const auto begin = clock::now();
	const auto cancel_at = begin + 300ms;
	auto result = fetch("https://" + std::string(slow_lookup_host) + "/files/a.pack", quick(),
			    [&] { return clock::now() >= cancel_at; });
	const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - begin);
	EXPECT_TRUE(result.cancelled) << result.error;
	EXPECT_LT(took.count(), 3000) << "ms: waited for the lookup of " << slow_lookup_time.count() << " s";
}

// What the server sends is quoted in the log escaped and cut short: a Content-Range can neither break
// the line nor fill the log.
TEST_F(Download, ServerTextInTheLogIsEscapedAndCut)
{
	const std::string archive = noise(archive_size);
	const std::string lie = "bytes 5-9/10 \xc2\x85" + std::string(200, 'x');
	service.serve_file("/files/lie.pack", archive,
			   {transfer_plan::cut(100000), transfer_plan::normal().with_content_range(lie),
			    transfer_plan::normal()});
	log_capture::instance().clear();
	auto result = fetch(service.web_url("files/lie.pack"));
	EXPECT_TRUE(result.complete) << result.error;
	const auto lines = log_capture::instance().matching("does not continue the download");
	ASSERT_EQ(lines.size(), 1u);
	const std::string quoted = "(Content-Range: bytes 5-9/10 \\x85" + std::string(80, 'x') + "...)";
	EXPECT_NE(lines[0].text.find(quoted), std::string::npos) << lines[0].text;
}

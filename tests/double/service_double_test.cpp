// The service double, seen the way the plug-in sees it: libcurl over TLS,
// trusting the test CA only through scripts/lib/with-test-ca.sh.

#include "service_double.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using vexra::test::reply;
using vexra::test::service_double;
using vexra::test::transfer_plan;
using namespace std::chrono_literals;

// Checks the HTTPS double from the client side: libcurl sends real requests over TLS, and the
// tests compare what arrives with what the double was told to send and what it recorded. A request
// goes from request_options through transfer(), which blocks until libcurl is done and hands back
// a transfer_result with the outcome, status, headers and body. The fixture starts a double for
// each test and proves that its certificate is trusted before the test body runs. Replies, plans
// and settings must be in place before the request they are meant for, and records are read after
// it. The plan parser is tested at the end without a server.
constexpr char plugin_agent[] = "VEXRA Pro OBS Plugin/1.6.0.0-gf581192b (Linux)";
constexpr char json_type[] = "Content-Type: application/json";
// The adjacent literals join into one JSON text. The refusal cases make their bad reports by
// replacing exact pieces of it, so a change to its spacing or member order must be carried over to
// those patterns.
constexpr char report[] = R"({"system":{"cpu":["Intel","Intel(R) Core(TM) i5"],"memory":[17179869184,140737488355328],)"
			  R"("os":["Linux",6,1,0],"user":"streamer"},)"
			  R"("versions":{"obs":["29.0.2",29,0,2],"plugin":["1.6.0.0-gf581192b",1,6,0,""]}})";

// Tests fill this by position, as in {{}, {}, {}, 300} for a GET with a 300 ms limit, so the order
// of the members matters.
struct request_options {
	std::string body; // non-empty: POST
	std::vector<std::string> headers;
	std::string user_agent;
	// Zero leaves libcurl without a limit on the whole transfer.
	long timeout_ms = 0;
};

// An HTTP error status still comes with code CURLE_OK, because transfer() does not ask libcurl to
// fail on it. After a broken transfer, status, headers and body keep whatever arrived before the
// break.
struct transfer_result {
	CURLcode code = CURLE_OK;
	long status = 0;
	std::string body;
	std::string content_type;
	// The absolute address libcurl would go to next if it followed redirects; empty when the
	// answer is no redirect.
	std::string location;
	// Of the last answer; names in any case.
	std::map<std::string, std::string, vexra::test::header_name_less> headers;

	// An absent header and one with an empty value both give an empty string.
	std::string header(const std::string &name) const
	{
		auto found = headers.find(name);
		return found == headers.end() ? std::string() : found->second;
	}
};

// libcurl may deliver a body in many pieces, so each is added to the end. Returning a number other
// than size * count would make libcurl abort the transfer.
size_t append(char *data, size_t size, size_t count, void *body)
{
	static_cast<std::string *>(body)->append(data, size * count);
	return size * count;
}

// libcurl calls this once per header line, including the status line and the blank line at the
// end. When a name comes twice, the later value replaces the earlier one.
size_t collect_header(char *data, size_t size, size_t count, void *result)
{
	std::string line(data, size * count);
	auto &headers = static_cast<transfer_result *>(result)->headers;
	// A status line begins a new answer, so headers of an interim one such as 100 Continue are
	// dropped.
	if (line.rfind("HTTP/", 0) == 0)
		headers.clear();
	// Neither a status line like "HTTP/1.1 200 OK" nor the closing blank line has a colon, so both
	// are passed over.
	auto colon = line.find(':');
	if (colon != std::string::npos) {
		auto value = line.substr(colon + 1);
		value.erase(0, value.find_first_not_of(" \t"));
		// For a value of nothing but line end characters the search gives npos, and npos + 1 wraps
		// to 0, so the whole value is erased as wanted.
		value.erase(value.find_last_not_of(" \t\r\n") + 1);
		headers[line.substr(0, colon)] = value;
	}
	return size * count;
}

// The text belongs to the handle, so it is copied out before the handle is cleaned up. libcurl
// gives a null pointer when it has no value, which becomes an empty string.
std::string info_text(CURL *handle, CURLINFO info)
{
	char *text = nullptr;
	curl_easy_getinfo(handle, info, &text);
	return text ? text : "";
}

// Redirects are not followed, so a test sees the 302 itself. No CA is set here either: trust comes
// from the environment the tests run in, as it does for the plug-in.
transfer_result transfer(const std::string &url, const request_options &options = {})
{
	std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
	std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
	// release() gives up the list before reset() takes the new head. curl_slist_append returns the
	// same head for a list that already has entries, so without release() the reset would free the
	// list just extended.
	for (const auto &header : options.headers)
		headers.reset(curl_slist_append(headers.release(), header.c_str()));

	transfer_result result;
	auto *h = handle.get();
	curl_easy_setopt(h, CURLOPT_URL, url.c_str());
	curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
	curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);
	curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
	curl_easy_setopt(h, CURLOPT_HEADERDATA, &result);
	curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
	// Setting the fields also turns the request into a POST. libcurl keeps only the pointer and
	// measures the text up to its first zero byte, so options must outlive the transfer and the
	// body must hold no zero byte.
	if (!options.body.empty())
		curl_easy_setopt(h, CURLOPT_POSTFIELDS, options.body.c_str());
	if (!options.user_agent.empty())
		curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
	if (options.timeout_ms > 0)
		curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.timeout_ms);

	// The details below are read even after a failure, since the tests on cut and stalled files
	// check the status and headers of transfers that broke. The status stays 0 when no answer
	// came.
	result.code = curl_easy_perform(h);
	curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
	result.content_type = info_text(h, CURLINFO_CONTENT_TYPE);
	result.location = info_text(h, CURLINFO_REDIRECT_URL);
	return result;
}

transfer_result get(const std::string &url, std::vector<std::string> headers)
{
	request_options options;
	options.headers = std::move(headers);
	return transfer(url, options);
}

// The explicit JSON type replaces the form type that libcurl would otherwise send with a POST.
transfer_result post_report(const std::string &url, const std::string &body = report)
{
	return transfer(url, {body, {json_type}, plugin_agent});
}

// libcurl 8.10 and later call a TLS connection that ends early a failed receive, older ones a partial file.
bool cut_off(CURLcode code)
{
	// A timeout is neither of these, so a client that gave up is not mistaken for a connection the
	// double closed.
	return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR;
}

// Bytes without a short period, so a part taken from the wrong offset shows.
std::string noise(std::size_t size)
{
	// The fixed start value gives the same bytes on each run, and a shorter result is a prefix of
	// a longer one. The 32-bit state wraps around by design.
	std::string bytes(size, '\0');
	std::uint32_t state = 12345;
	for (auto &b : bytes) {
		state = state * 1103515245u + 12345u;
		// The low bits of such a generator repeat quickly, the lowest one every two steps. Bits 16
		// to 23 together repeat only after 2^24 steps, far beyond the 300000 bytes used at most.
		b = static_cast<char>(state >> 16);
	}
	return bytes;
}

// Compares files without printing hundreds of kilobytes on a mismatch.
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want)
{
	if (got == want)
		return ::testing::AssertionSuccess();
	// The range ends at the shorter length, so neither string is read past its end. If one is a
	// prefix of the other, the offset is the shorter length: 5 bytes against 10 with the same
	// start report a difference at byte 5.
	auto differ = std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin());
	return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
					     << "; first difference at byte " << (differ.first - got.begin());
}

// Changes the first occurrence only. If the pattern is not found, the text comes back unchanged; a
// refusal case would then send the well-formed report and fail on its expected 400.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
	auto at = text.find(from);
	if (at != std::string::npos)
		text.replace(at, from.size(), to);
	return text;
}

std::string to_hex(const std::string &bytes)
{
	std::string out;
	char pair[3];
	// The unsigned type matters: a negative char would widen to something like ffffffc3 and be cut
	// off by the small buffer. As it is, "ht" gives 6874.
	for (unsigned char c : bytes) {
		std::snprintf(pair, sizeof pair, "%02x", c);
		out += pair;
	}
	return out;
}

class service_double_test : public ::testing::Test {
protected:
	// A failed ASSERT here makes GoogleTest skip the test body, so an untrusted certificate shows
	// up as one clear message per test and not as a string of odd failures.
	void SetUp() override
	{
		service.start();
		auto probe = transfer(service.web_url(""));
		// Checked ahead of the general test below, so that the most likely setup mistake is
		// answered with the command that cures it.
		ASSERT_NE(probe.code, CURLE_PEER_FAILED_VERIFICATION)
			<< "libcurl does not trust the test CA. Run the tests through\n"
			<< "  scripts/lib/with-test-ca.sh "
			<< (vexra::test::test_certificate_directory() / "bundle.pem").string() << " -- ctest ...";
		ASSERT_EQ(probe.code, CURLE_OK) << curl_easy_strerror(probe.code);
		// Removes the probe from the record; otherwise the tests that count or list requests would
		// find one too many.
		service.clear_requests();
	}

	// GoogleTest builds a new fixture object for each test, so scripts, tokens and records do not
	// carry over.
	service_double service;
};

TEST_F(service_double_test, issues_a_fresh_token_for_a_well_formed_report)
{
	auto first = post_report(service.api_url("machine-tokens/issue"));
	auto second = post_report(service.api_url("machine-tokens/issue"));

	ASSERT_EQ(first.code, CURLE_OK);
	EXPECT_EQ(first.status, 200);
	// With a start position of 0, rfind can match only at the very beginning, which makes this a
	// prefix check.
	EXPECT_EQ(first.body.rfind("tok-", 0), 0u) << first.body;
	EXPECT_NE(first.body, second.body);
	EXPECT_EQ(service.issued_tokens(), (std::vector<std::string>{first.body, second.body}));
}

TEST_F(service_double_test, refuses_token_requests_of_the_wrong_shape)
{
	// Each case departs from an acceptable request in one respect, and the expected reason is a
	// piece of the answer's text, so a refusal on some other ground fails the case.
	const struct {
		const char *what;
		std::string user_agent;
		std::string content_type;
		std::string body;
		std::string reason;
	} cases[] = {
		{"foreign agent", "curl/7.88.1", json_type, report, "User-Agent"},
		{"other version", "VEXRA Pro OBS Plugin/1.5.0.0 (Windows)", json_type, report, "User-Agent"},
		{"form body", plugin_agent, "Content-Type: application/x-www-form-urlencoded", report, "Content-Type"},
		{"not JSON", plugin_agent, json_type, "{\"system\":", "not JSON"},
		{"negative memory", plugin_agent, json_type, replaced(report, "[17179869184,", "[-1,"),
		 "system.memory"},
		{"os number as text", plugin_agent, json_type, replaced(report, "\"Linux\",6", "\"Linux\",\"6\""),
		 "system.os"},
		{"short plugin", plugin_agent, json_type, replaced(report, "1,6,0,\"\"", "1,6,0"), "versions.plugin"},
		{"extra member", plugin_agent, json_type, replaced(report, "{\"system\"", "{\"extra\":1,\"system\""),
		 "exactly"},
	};
	for (const auto &c : cases) {
		auto result =
			transfer(service.api_url("machine-tokens/issue"), {c.body, {c.content_type}, c.user_agent});
		EXPECT_EQ(result.status, 400) << c.what;
		EXPECT_NE(result.body.find(c.reason), std::string::npos) << c.what << ": " << result.body;
	}
	EXPECT_TRUE(service.issued_tokens().empty());
	// Refused requests are recorded all the same, though no token was issued for them.
	EXPECT_EQ(service.count("POST", "/v1/machine-tokens/issue"), std::size(cases));
}

TEST_F(service_double_test, routes_by_host_and_path)
{
	// An empty text is found in any body, so that case checks the status alone. The release path
	// gets 404 on the web host because it belongs to the API host, and plain localhost is neither
	// of the two.
	const struct {
		std::string url;
		long status;
		std::string text;
	} cases[] = {
		{service.web_url(""), 200, "<title>VEXRA Pro</title>"},
		{service.web_url("popout/0/chat?machine-token=t-1"), 200, "<title>Chat</title>"},
		{service.web_url("popout/0/event-list?machine-token=t-1"), 200, "t-1"},
		{service.web_url("obs/browser-source/t-1/alerts/"), 200, "<title>Overlay alerts</title>"},
		{service.web_url("obs/browser-source/t-1/latest-follow/?font-family=Alfa%20Slab%20One&color=FFFFFFFF"),
		 200, "font-family=Alfa%20Slab%20One"},
		{service.web_url("obs/download?cancel"), 200, "<title>"},
		{service.web_url("obs/token-invalid"), 200, "<title>"},
		{service.api_url("machine-tokens/issue"), 405, "POST"},
		{service.web_url("v1/obs/releases"), 404, ""},
		{"https://localhost:" + std::to_string(service.port()) + "/", 404, "unknown host"},
	};
	for (const auto &c : cases) {
		auto result = transfer(c.url);
		ASSERT_EQ(result.code, CURLE_OK) << c.url;
		EXPECT_EQ(result.status, c.status) << c.url;
		EXPECT_NE(result.body.find(c.text), std::string::npos) << c.url << "\n" << result.body;
	}
}

TEST_F(service_double_test, plays_scripted_replies_in_order_and_repeats_the_last)
{
	service.script("POST", "/v1/machine-tokens/issue",
		       {reply::text(500, "busy"), reply::text(200, "tok-scripted")});

	std::vector<std::pair<long, std::string>> seen;
	// Three requests meet two replies, so the third shows the last one repeating.
	for (int i = 0; i < 3; ++i) {
		auto result = post_report(service.api_url("machine-tokens/issue"));
		seen.emplace_back(result.status, result.body);
	}
	service.clear_scripts();
	auto unscripted = post_report(service.api_url("machine-tokens/issue"));

	EXPECT_EQ(seen, (std::vector<std::pair<long, std::string>>{{500, "busy"},
								   {200, "tok-scripted"},
								   {200, "tok-scripted"}}));
	// Only the token from the default route is listed; the scripted "tok-scripted" answers do not
	// count as issued.
	EXPECT_EQ(service.issued_tokens(), std::vector<std::string>{unscripted.body});
}

TEST_F(service_double_test, scripted_reply_kinds_arrive_as_scripted)
{
	// Garbage is compared with a second call of its factory, so the factory has to give the same
	// bytes each time. The slow text has 14 characters and goes out in pieces of 4, 4, 4 and 2.
	const struct {
		const char *what;
		reply scripted;
		long status;
		std::string body;
		std::string location;
	} cases[] = {
		{"empty", reply::empty(404), 404, "", ""},
		{"garbage", reply::garbage(), 200, reply::garbage().body, ""},
		{"redirect", reply::redirect("https://www.localhost/elsewhere"), 302, "",
		 "https://www.localhost/elsewhere"},
		{"delayed", reply::json("[1]").after(20ms), 200, "[1]", ""},
		{"slow", reply::text(200, "piece by piece").slowly(4, 5ms), 200, "piece by piece", ""},
	};
	for (const auto &c : cases) {
		// Scripting the path again replaces the reply of the case before, so one address serves
		// all cases.
		service.script("GET", "/scripted", {c.scripted});
		auto result = transfer(service.web_url("scripted"));
		ASSERT_EQ(result.code, CURLE_OK) << c.what;
		EXPECT_EQ(result.status, c.status) << c.what;
		EXPECT_EQ(result.body, c.body) << c.what;
		EXPECT_EQ(result.location, c.location) << c.what;
	}
}

TEST_F(service_double_test, truncated_reply_is_a_failed_transfer_for_libcurl)
{
	service.script("GET", "/themes/cut.pack", {reply::bytes("PK\x03\x04 half an archive").cut_short()});

	auto result = transfer(service.web_url("themes/cut.pack"));

	// The scripted body arrives in full, yet the transfer fails because the announced length is
	// larger than what came.
	EXPECT_TRUE(cut_off(result.code)) << curl_easy_strerror(result.code);
	EXPECT_EQ(result.body, "PK\x03\x04 half an archive");
}

TEST_F(service_double_test, a_client_giving_up_on_no_answer_times_out_and_stop_still_returns)
{
	service.script("GET", "/v1/obs/releases", {reply::no_answer()});

	auto result = transfer(service.api_url("obs/releases"), {{}, {}, {}, 300});
	// The reply is still waiting when this is called, so the test can finish only if stop() cuts
	// the wait short. The records can still be read afterwards.
	service.stop();

	EXPECT_EQ(result.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(result.code);
	EXPECT_EQ(service.count("GET", "/v1/obs/releases"), 1u);
}

TEST_F(service_double_test, records_every_request_in_order)
{
	transfer(service.api_url("anything?x=1&y=a%20b"), {"hello", {"X-Test: yes"}, "agent/1"});
	transfer(service.web_url("obs/?machine-token=t-1"));

	auto seen = service.requests();
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].method, "POST");
	EXPECT_EQ(seen[0].host, "api.localhost");
	EXPECT_EQ(seen[0].path, "/v1/anything");
	EXPECT_EQ(seen[0].query, "x=1&y=a%20b");
	EXPECT_EQ(seen[0].param("y"), "a b");
	EXPECT_EQ(seen[0].header("x-test"), "yes");
	EXPECT_EQ(seen[0].header("User-Agent"), "agent/1");
	EXPECT_EQ(seen[0].body, "hello");
	std::vector<std::string> names;
	for (const auto &header : seen[0].headers)
		names.push_back(header.first);
	// The list is exact: a header that libcurl did not send would fail it if it turned up in the
	// record. Accept, Content-Length, Content-Type and Host are added by libcurl itself. The order
	// comes from the map's caseless sorting, not from the wire.
	EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Content-Length", "Content-Type", "Host", "User-Agent",
						   "X-Test"}));
	EXPECT_EQ(seen[1].host, "www.localhost");
	EXPECT_EQ(seen[1].param("machine-token"), "t-1");
	EXPECT_EQ(service.count("/obs/"), 1u);
	// The path was requested, but with POST, so counting by method finds nothing.
	EXPECT_EQ(service.count("GET", "/v1/anything"), 0u);

	service.clear_requests();
	EXPECT_TRUE(service.requests().empty());
}

TEST_F(service_double_test, serves_the_configured_release_list)
{
	auto fresh = transfer(service.api_url("obs/releases"));
	service.set_releases(R"([{"tag_name":"1.7.0","prerelease":false}])");
	auto configured = transfer(service.api_url("obs/releases"));

	EXPECT_EQ(fresh.body, "[]");
	EXPECT_EQ(fresh.content_type, "application/json");
	EXPECT_EQ(configured.status, 200);
	EXPECT_EQ(configured.body, R"([{"tag_name":"1.7.0","prerelease":false}])");
}

TEST_F(service_double_test, store_links_carry_hex_addresses_of_archives_served_intact)
{
	std::string archive;
	// Since 7 is odd, 256 steps run through every byte value, zero and line ends included. Any
	// treatment of the archive as text would therefore show.
	for (int i = 0; i < 70000; ++i)
		archive += static_cast<char>(i * 7 % 256);
	auto url = service.serve_archive("Neon Night \xc3\xbc", "/themes/neon.pack", archive);
	service.revoke_token("t-old");

	auto store = transfer(service.web_url("obs/?machine-token=t-1&version=1.6.0.0-gf581192b"));
	auto revoked = transfer(service.web_url("obs/?machine-token=t-old&version=1.6.0.0-gf581192b"));
	auto download = transfer(url);

	EXPECT_EQ(url, "https://www.localhost:" + std::to_string(service.port()) + "/themes/neon.pack");
	EXPECT_NE(store.body.find("<title>Theme Store</title>"), std::string::npos);
	// The archive's address travels as hex digits, while the name is percent-encoded as UTF-8. The
	// ampersand between them is escaped because the link stands inside an HTML attribute.
	EXPECT_NE(store.body.find("href=\"/obs/download?theme-url=" + to_hex(url) +
				  "&amp;theme-name=Neon%20Night%20%C3%BC\""),
		  std::string::npos)
		<< store.body;
	EXPECT_NE(store.body.find("href=\"/obs/download?cancel\""), std::string::npos);
	EXPECT_NE(store.body.find("href=\"/obs/token-invalid\""), std::string::npos);
	EXPECT_EQ(revoked.status, 302);
	EXPECT_EQ(revoked.location, service.web_url("obs/token-invalid"));
	ASSERT_EQ(download.code, CURLE_OK);
	EXPECT_EQ(download.content_type, "application/octet-stream");
	EXPECT_EQ(download.body, archive);
}

// A dropped download, resumed the way the plug-in is to do it: from the byte it has, if the file is unchanged.
TEST_F(service_double_test, a_cut_file_resumes_from_the_byte_it_stopped_at)
{
	const auto archive = noise(300000);
	const std::uint64_t cut = 100003; // inside a piece the double sends
	auto url = service.serve_archive("Neon", "/themes/neon.pack", archive,
					 {transfer_plan::cut(cut), transfer_plan::normal()});

	auto first = transfer(url);
	// The validator comes from the broken first answer, whose headers arrived whole. It still
	// matches the second plan's ETag, so the double sends the rest and not the whole file.
	auto rest = get(url, {"Range: bytes=" + std::to_string(cut) + "-", "If-Range: " + first.header("ETag")});

	EXPECT_TRUE(cut_off(first.code)) << curl_easy_strerror(first.code);
	EXPECT_EQ(first.status, 200);
	// The full length is announced although only 100003 bytes follow; that is how libcurl notices
	// the cut.
	EXPECT_EQ(first.header("Content-Length"), "300000");
	EXPECT_TRUE(same_bytes(first.body, archive.substr(0, cut)));
	ASSERT_EQ(rest.code, CURLE_OK) << curl_easy_strerror(rest.code);
	EXPECT_EQ(rest.status, 206);
	EXPECT_EQ(rest.header("Content-Range"), "bytes 100003-299999/300000");
	EXPECT_TRUE(same_bytes(first.body + rest.body, archive));
	// 100003 bytes from the first answer and 199997 from the second make exactly 300000, so no
	// byte was sent twice.
	EXPECT_EQ(service.file_bytes_sent(), archive.size());
	service.clear_requests();
	EXPECT_EQ(service.file_bytes_sent(), 0u);
}

TEST_F(service_double_test, file_plans_answer_ranges_validators_and_faults_as_planned)
{
	using plan = transfer_plan;
	const auto archive = noise(200000);
	// Both ends of a Content-Range are inclusive, so the last byte of 200000 has the number
	// 199999.
	const std::string rest_range = "bytes 1000-199999/200000";
	const struct {
		const char *what;
		transfer_plan plan;
		std::string range; // the Range and If-Range headers sent, when not empty
		std::string if_range;
		// False when the double is to drop the connection, in which case the transfer must end as
		// cut_off() describes.
		bool complete;
		long status;
		std::optional<std::string> body; // none: a short text, not the file
		std::string content_range;
		std::string retry_after;
	} cases[] = {
		{"open range", plan::normal(), "bytes=1000-", "\"v1\"", true, 206, archive.substr(1000), rest_range,
		 ""},
		{"closed range", plan::normal(), "bytes=65530-65545", "", true, 206, archive.substr(65530, 16),
		 "bytes 65530-65545/200000", ""},
		{"date validator", plan::normal(), "bytes=1000-", "Tue, 15 Dec 2026 12:00:00 GMT", true, 206,
		 archive.substr(1000), rest_range, ""},
		{"changed file", plan::normal().with_etag("\"v2\""), "bytes=1000-", "\"v1\"", true, 200, archive, "",
		 ""},
		{"no ranges", plan::whole(), "bytes=1000-", "", true, 200, archive, "", ""},
		{"past the end", plan::normal(), "bytes=200000-", "", true, 416, std::nullopt, "bytes */200000", ""},
		{"lying server", plan::normal().with_content_range("bytes 5-9/10"), "bytes=1000-", "", true, 206,
		 archive.substr(1000), "bytes 5-9/10", ""},
		{"busy", plan::fail(503, 2), "bytes=1000-", "", true, 503, std::nullopt, "", "2"},
		{"cut part", plan::cut(70000), "bytes=1000-", "", false, 206, archive.substr(1000, 70000), rest_range,
		 ""},
		{"cut, no ranges", plan::cut(70000).ignoring_ranges(), "bytes=1000-", "", false, 200,
		 archive.substr(0, 70000), "", ""},
		{"stall, then drop", plan::cut(5).stalled(100ms), "", "", false, 200, archive.substr(0, 5), "", ""},
		{"silent start", plan::stall_at_start(100ms), "", "", false, 200, "", "", ""},
	};
	for (const auto &c : cases) {
		// Serving the same path again starts over with this case's plan.
		service.serve_file("/themes/planned.pack", archive, {c.plan});
		std::vector<std::string> headers;
		if (!c.range.empty())
			headers.push_back("Range: " + c.range);
		if (!c.if_range.empty())
			headers.push_back("If-Range: " + c.if_range);
		auto result = get(service.web_url("themes/planned.pack"), headers);
		if (c.complete)
			EXPECT_EQ(result.code, CURLE_OK) << c.what << ": " << curl_easy_strerror(result.code);
		else
			EXPECT_TRUE(cut_off(result.code)) << c.what << ": " << curl_easy_strerror(result.code);
		// Holds for the dropped answers too, because their headers go out before the cut or the
		// silence.
		EXPECT_EQ(result.status, c.status) << c.what;
		if (c.body)
			EXPECT_TRUE(same_bytes(result.body, *c.body)) << c.what;
		else
			EXPECT_LT(result.body.size(), 100u) << c.what;
		EXPECT_EQ(result.header("Content-Range"), c.content_range) << c.what;
		EXPECT_EQ(result.header("Retry-After"), c.retry_after) << c.what;
	}
}

TEST_F(service_double_test, a_stall_outlasts_the_client_and_stop_ends_it)
{
	const auto archive = noise(100000);
	// The 60 s of silence are far longer than both the client's 500 ms and the 10 s allowed for
	// stop(), so neither side can pass by waiting the stall out.
	service.serve_file("/themes/stuck.pack", archive, {transfer_plan::cut(70000).stalled(60s)});

	auto result = transfer(service.web_url("themes/stuck.pack"), {{}, {}, {}, 500});
	auto stopping = std::chrono::steady_clock::now();
	service.stop();
	auto stopped_after = std::chrono::steady_clock::now() - stopping;

	EXPECT_EQ(result.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(result.code);
	// The bytes received before the timeout are kept, which shows that the silence began exactly
	// at the cut point.
	EXPECT_TRUE(same_bytes(result.body, archive.substr(0, 70000)));
	EXPECT_LT(stopped_after, 10s);
}

TEST(transfer_plan_test, parse_reads_command_line_plans_and_refuses_anything_else)
{
	using plan = transfer_plan;
	// Turns a plan into a tuple so that two plans can be compared with ==. A member added to
	// transfer_plan takes part in the comparison only once it is listed here.
	auto fields = [](const plan &p) {
		return std::make_tuple(p.status, p.retry_after, p.ranges, p.etag, p.last_modified, p.content_range,
				       p.cut_after, p.stall);
	};
	// Each text is paired with the same plan built from the factories. The stall's second number
	// is in milliseconds, so 35000 equals 35s, and a bare v2 gains the quotes an ETag needs.
	const std::pair<const char *, transfer_plan> good[] = {
		{"ok", plan::normal()},
		{"whole", plan::whole()},
		{"cut:1000000", plan::cut(1000000)},
		{"stall:1000000:35000", plan::cut(1000000).stalled(35s)},
		{"503:2", plan::fail(503, 2)},
		{"500", plan::fail(500)},
		{"etag:v2", plan::normal().with_etag("\"v2\"")},
		{"etag:", plan::normal().with_etag("")},
		{"range:bytes 5-9/10", plan::normal().with_content_range("bytes 5-9/10")},
	};
	for (const auto &[text, expected] : good)
		EXPECT_EQ(fields(plan::parse(text)), fields(expected)) << text;
	// 99 and 600 lie just outside the status codes 100 to 599. An empty value is refused for
	// "range:" although "etag:" accepts one, where it means that no ETag is sent.
	for (const char *text : {"", "OK", "ok:1", "cut", "cut:", "cut:-5", "cut:1e6", "stall:1000", "99", "600",
				 "503:x", "503:2:1", "range:"})
		EXPECT_THROW(plan::parse(text), std::invalid_argument) << text;
}

} // namespace

// The transfer wrapper over real libcurl and real TLS, against the service double.
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_double.hpp"
#include "util/curl.hpp"

using namespace vexra::test;
using namespace std::placeholders;
using vexra::util::curl;

namespace {
// Each test gets its own running service double, whose /v1/echo answers 200. A test that needs
// another path or method scripts it before its transfer.
class Transfer : public ::testing::Test {
protected:
	void SetUp() override
	{
		service.start();
		service.script("GET", "/v1/echo", {reply::text(200, "echo")});
	}

	// One GET of /v1/echo; the request the double received.
	recorded_request get_echo(curl &transfer)
	{
		// Emptied first, so the count of one below holds even when a test calls this twice with
		// the same handle.
		service.clear_requests();
		transfer.set_option(CURLOPT_URL, service.api_url("echo"));
		EXPECT_EQ(transfer.perform(), CURLE_OK);
		auto received = service.requests();
		EXPECT_EQ(received.size(), 1u);
		// EXPECT_EQ records a failure but lets the function go on, so an empty list must not reach
		// front().
		return received.empty() ? recorded_request{} : received.front();
	}

	// The lookup finds a name in whatever case it arrived, and each result keeps the spelling
	// received. That is how a test can tell X-Vexra-Test from x-vexra-test.
	static std::vector<std::string> values(const recorded_request &request, const std::string &name)
	{
		std::vector<std::string> found;
		auto [first, last] = request.headers.equal_range(name);
		for (auto it = first; it != last; ++it)
			found.push_back(it->first + ": " + it->second);
		return found;
	}

	service_double service;
};

// The header lines of the request as they left the client, from libcurl's own debug stream.
std::vector<std::string> sent_header_lines(curl &transfer)
{
	// Shared with the handler, because the handler stays installed in the caller's transfer after
	// this function returns.
	auto stream = std::make_shared<std::string>();
	// libcurl calls a debug handler only while verbose output is on.
	transfer.set_option(CURLOPT_VERBOSE, 1L);
	transfer.set_debug_callback([stream](CURL *, curl_infotype type, char *data, size_t size) {
		if (type == CURLINFO_HEADER_OUT)
			stream->append(data, size);
	});
	EXPECT_EQ(transfer.perform(), CURLE_OK);
	const std::string &sent = *stream;

	std::vector<std::string> lines;
	// Cuts at each CRLF and skips empty lines. For "A: 1\r\n\r\n" the first end is 4, giving "A:
	// 1"; start becomes 6, where the next end is also 6, so the blank line that closes the headers
	// is left out.
	for (size_t start = 0, end; (end = sent.find("\r\n", start)) != std::string::npos; start = end + 2) {
		if (end > start)
			lines.push_back(sent.substr(start, end - start));
	}
	return lines;
}
} // namespace

TEST_F(Transfer, SameNameTwiceSendsTheSecondValueAndOtherCaseIsAnotherHeader)
{
	curl transfer;
	transfer.set_header("X-Vexra-Test", "first");
	transfer.set_header("X-Vexra-Test", "second");
	transfer.set_header("x-vexra-test", "lower");

	// The server's order of two names is its own.
	auto received = values(get_echo(transfer), "X-Vexra-Test");
	std::sort(received.begin(), received.end());
	EXPECT_EQ(received, (std::vector<std::string>{"X-Vexra-Test: second", "x-vexra-test: lower"}));
}

TEST_F(Transfer, HeadersGoOutInByteOrderOfTheirNames)
{
	curl transfer;
	transfer.set_option(CURLOPT_URL, service.api_url("echo"));
	// Byte order puts every upper-case letter before every lower-case one, unlike a case-blind order.
	transfer.set_header("alpha", "3");
	transfer.set_header("Zeta", "2");
	transfer.set_header("Beta", "1");
	transfer.set_header("beta", "4");

	std::vector<std::string> ours;
	for (const auto &line : sent_header_lines(transfer)) {
		// The request line has no ": " and drops out here; Host and Accept are libcurl's own, so
		// only the four names set above remain.
		if (line.find(": ") != std::string::npos && line.rfind("Host:", 0) != 0 &&
		    line.rfind("Accept:", 0) != 0)
			ours.push_back(line);
	}
	EXPECT_EQ(ours, (std::vector<std::string>{"Beta: 1", "Zeta: 2", "alpha: 3", "beta: 4"}));
}

TEST_F(Transfer, WithoutHeadersOnlyLibcurlsOwnAreSent)
{
	curl transfer;
	auto received = get_echo(transfer);
	std::set<std::string> names;
	for (const auto &[name, value] : received.headers)
		names.insert(name);
	// libcurl sends no User-Agent unless one is set, so a third name here would come from the
	// wrapper.
	EXPECT_EQ(names, (std::set<std::string>{"Accept", "Host"}));
}

// The header list is freed after each transfer. Had the handle kept pointing at it, the second request
// would send freed memory (the sanitizer build stops there) or the old header again.
TEST_F(Transfer, HeaderListIsDetachedAfterPerform)
{
	curl transfer;
	transfer.set_header("X-Once", "1");
	EXPECT_EQ(values(get_echo(transfer), "X-Once"), std::vector<std::string>{"X-Once: 1"});

	// This empties the wrapper's own headers, so X-Once could reach the second request only
	// through a list still attached to the handle.
	transfer.clear_headers();
	EXPECT_TRUE(values(get_echo(transfer), "X-Once").empty());
}

TEST_F(Transfer, HeadersAreKeptForASecondPerform)
{
	curl transfer;
	transfer.set_header("X-Again", "yes");
	get_echo(transfer);
	// Only the list built for one transfer goes away; the names and values stay until they are
	// cleared, so no second set_header is needed.
	EXPECT_EQ(values(get_echo(transfer), "X-Again"), std::vector<std::string>{"X-Again: yes"});
}

TEST_F(Transfer, WithoutAWriteHandlerTheBodyIsDropped)
{
	// Far more than libcurl passes in one write call, so the default handler has to accept piece
	// after piece; taking fewer bytes than offered would end in CURLE_WRITE_ERROR.
	service.script("GET", "/v1/big", {reply::text(200, std::string(200000, 'x'))});
	curl transfer;
	transfer.set_option(CURLOPT_URL, service.api_url("big"));
	EXPECT_EQ(transfer.perform(), CURLE_OK);
	// libcurl stores a long for this query, so a narrower variable would be overrun.
	long status = 0;
	transfer.get_info(CURLINFO_RESPONSE_CODE, &status);
	EXPECT_EQ(status, 200);
}

TEST_F(Transfer, TransferInfoHandlerAbortsTheTransfer)
{
	curl transfer;
	transfer.set_option(CURLOPT_URL, service.api_url("echo"));
	// Any nonzero result, such as this 1, tells libcurl to stop. It calls such a handler only when
	// CURLOPT_NOPROGRESS is off, which the test leaves to the wrapper.
	transfer.set_xferinfo_callback([](uint64_t, uint64_t, uint64_t, uint64_t) { return 1; });
	EXPECT_EQ(transfer.perform(), CURLE_ABORTED_BY_CALLBACK);
}

// An exception must not unwind through libcurl: the transfer fails instead.
TEST_F(Transfer, ThrowingHandlersEndTheTransferWithAnError)
{
	struct handler_case {
		const char *name;
		std::function<void(curl &)> install;
		CURLcode expected;
	};
	// The expected codes differ because libcurl reports a refused write and a stopping progress
	// handler differently.
	const handler_case cases[] = {
		{"write",
		 [](curl &t) {
			 // The return type is spelled out because a lambda that only throws would be deduced
			 // to return void.
			 t.set_write_callback([](void *, size_t, size_t) -> size_t { throw std::bad_alloc(); });
		 },
		 CURLE_WRITE_ERROR},
		{"transfer-info",
		 [](curl &t) {
			 t.set_xferinfo_callback(
				 [](uint64_t, uint64_t, uint64_t, uint64_t) -> int { throw std::runtime_error("x"); });
		 },
		 CURLE_ABORTED_BY_CALLBACK},
	};
	for (const auto &c : cases) {
		curl transfer;
		transfer.set_option(CURLOPT_URL, service.api_url("echo"));
		c.install(transfer);
		EXPECT_EQ(transfer.perform(), c.expected) << c.name;
	}
}

TEST_F(Transfer, PostBodyGivenAsTextIsCopied)
{
	service.script("POST", "/v1/upload", {reply::text(200, "ok")});
	curl transfer;
	transfer.set_option(CURLOPT_URL, service.api_url("upload"));
	// This temporary string is gone before perform() runs, and libcurl itself keeps only a pointer
	// for CURLOPT_POSTFIELDS, so the body arrives whole only if the wrapper had it copied.
	transfer.set_option(CURLOPT_POSTFIELDS, std::string("{\"a\":") + "1}");
	transfer.set_option(CURLOPT_POST, 1);
	EXPECT_EQ(transfer.perform(), CURLE_OK);
	auto received = service.requests();
	ASSERT_EQ(received.size(), 1u);
	EXPECT_EQ(received[0].method, "POST");
	EXPECT_EQ(received[0].body, "{\"a\":1}");
}

TEST_F(Transfer, WriteToStringDropsTheBodyOfAnythingButOk)
{
	struct status_case {
		int status;
		const char *body;
		const char *kept;
	};
	// The 201 row shows that success in general is not enough: only a status of exactly 200 keeps
	// the body.
	const status_case cases[] = {{404, "not here", ""},
				     {500, "broken", ""},
				     {201, "made", ""},
				     {200, "fine", "fine"}};
	for (const auto &c : cases) {
		service.script("GET", "/v1/answer", {reply::text(c.status, c.body)});
		curl transfer;
		std::string buffer = "left over";
		transfer.set_option(CURLOPT_URL, service.api_url("answer"));
		transfer.set_write_callback(std::bind(vexra::util::write_to_string, _1, _2, _3, &buffer, &transfer));
		buffer.clear();
		// A dropped body must still be reported to libcurl as taken, or the transfer would fail
		// with a write error instead of ending in CURLE_OK.
		EXPECT_EQ(transfer.perform(), CURLE_OK) << c.status;
		EXPECT_EQ(buffer, c.kept) << c.status;
	}
}

TEST_F(Transfer, WriteToStringCollectsEveryPieceInOrder)
{
	// More than libcurl hands over in one call, sent in pauses: several pieces for certain.
	std::string body;
	// Eight runs of 10000 different letters, 80000 bytes in all, so a lost or misplaced piece
	// changes the text.
	for (char letter = 'a'; letter <= 'h'; ++letter)
		body += std::string(10000, letter);
	service.script("GET", "/v1/pieces", {reply::text(200, body).slowly(7000, std::chrono::milliseconds(2))});

	curl transfer;
	std::string buffer;
	size_t pieces = 0;
	uint64_t reported_total = 0, reported_now = 0;
	transfer.set_option(CURLOPT_URL, service.api_url("pieces"));
	transfer.set_write_callback([&](void *data, size_t size, size_t count) {
		++pieces;
		// The result is passed on because libcurl compares it with the bytes it offered.
		return vexra::util::write_to_string(data, size, count, &buffer, &transfer);
	});
	transfer.set_xferinfo_callback([&](uint64_t download_total, uint64_t download_now, uint64_t, uint64_t) {
		reported_total = download_total;
		reported_now = download_now;
		return 0;
	});

	EXPECT_EQ(transfer.perform(), CURLE_OK);
	EXPECT_GT(pieces, 1u);
	EXPECT_EQ(buffer, body);
	// The last report is the one left in these variables, so both must equal 80000; libcurl knows
	// the total only when the reply states its length.
	EXPECT_EQ(reported_total, body.size());
	EXPECT_EQ(reported_now, body.size());
}

#pragma once

// An HTTPS stand-in for the VEXRA Pro web service, bound to 127.0.0.1.
//
// The plug-in reaches it with the configuration "sandbox" = true and
// "sandbox_url" = domain(), i.e. as https://api.localhost:PORT/v1/... and
// https://www.localhost:PORT/...; libcurl resolves every *.localhost name to
// the loopback address by itself. The certificate must name those hosts and be
// trusted by the process under test (see make-certs.sh and
// scripts/lib/with-test-ca.sh).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexra::test {

// One scripted answer. The factories cover the usual cases; the modifiers
// return a changed copy, so they chain: reply::text(200, "x").after(50ms).
struct reply {
	int status = 200;
	std::string body;
	std::string content_type = "text/plain";
	// Waited before anything is sent; stop() cuts the wait short.
	std::chrono::milliseconds delay{0};
	// Announce more bytes than `body` holds, send `body`, close the connection.
	bool truncated = false;
	// Non-empty: sent as the Location header (see redirect()).
	std::string location;
	// Non-zero: the body goes out in pieces of this size with pauses between.
	std::size_t chunk_size = 0;
	std::chrono::milliseconds chunk_pause{0};
	// The body goes out in chunked encoding, so its length is not known in advance.
	bool without_length = false;
	// Non-zero: after the body nothing more is sent for this long (or until stop()), then the
	// connection closes; `announced` bytes are promised (at least one more than the body).
	std::chrono::milliseconds hold{0};
	std::uint64_t announced = 0;

	static reply text(int status, std::string body, std::string content_type = "text/plain");
	static reply json(std::string body, int status = 200);
	static reply bytes(std::string body);
	static reply empty(int status = 200);
	// A body announced as JSON that is neither JSON nor valid UTF-8.
	static reply garbage(int status = 200);
	static reply redirect(std::string location, int status = 302);
	// Keeps the request waiting far longer than any client does.
	static reply no_answer();

	reply after(std::chrono::milliseconds wait) const;
	reply cut_short() const;
	reply slowly(std::size_t piece, std::chrono::milliseconds pause) const;
	reply unsized() const;
	// Headers and the body, then silence: a server that stopped sending. `announce` promises that many
	// bytes (a huge archive), else one more than the body.
	reply stall_after_body(std::uint64_t announce = 0,
			       std::chrono::milliseconds wait = std::chrono::seconds(60)) const;
};

// How one GET of a served file is answered (see serve_file with plans). The factories are starting points;
// the modifiers return a changed copy, so they chain: transfer_plan::cut(1000).stalled(35s).
struct transfer_plan {
	// Non-zero: answer this status with a short text body instead of the file (503, 500, 404, ...).
	int status = 0;
	// With `status`: sent as Retry-After (in seconds) when not negative.
	int retry_after = -1;
	// true: a "Range: bytes=N-" request gets 206 with "Content-Range: bytes N-(size-1)/size" and the rest;
	// false: the range is ignored and the whole file goes out with 200.
	bool ranges = true;
	// false: If-Range is ignored, so a range is served whatever version the client asks it of.
	bool if_range = true;
	// Sent as ETag; empty: no ETag header.
	std::string etag = "\"v1\"";
	// Sent as Last-Modified; empty: none.
	std::string last_modified = "Tue, 15 Dec 2026 12:00:00 GMT";
	// Non-empty: sent as Content-Range instead of the true one, on a 206 (a server that lies).
	std::string content_range;
	// Close the connection after this many body bytes of this answer; absent: send the whole body.
	std::optional<std::uint64_t> cut_after;
	// Non-zero: at the cut point (or before the first body byte when cut_after is absent) send nothing
	// for this long (stop() ends it early), then close the connection.
	std::chrono::milliseconds stall{0};

	static transfer_plan normal();
	// The connection drops after `after` body bytes, short of the announced length.
	static transfer_plan cut(std::uint64_t after);
	// Headers, then silence for `wait` before the first body byte, then the connection drops.
	static transfer_plan stall_at_start(std::chrono::milliseconds wait);
	// `status` with a short text body instead of the file; Retry-After when `retry_after` >= 0.
	static transfer_plan fail(int status, int retry_after = -1);
	// A server that knows no ranges: always the whole file with 200.
	static transfer_plan whole();

	// Silence for `wait` at the cut point before the connection drops.
	transfer_plan stalled(std::chrono::milliseconds wait) const;
	transfer_plan ignoring_ranges() const;
	transfer_plan ignoring_if_range() const;
	transfer_plan with_etag(std::string value) const;
	transfer_plan with_last_modified(std::string value) const;
	// Announces `value` as Content-Range on a 206 while sending the true part.
	transfer_plan with_content_range(std::string value) const;

	// Reads a plan given on a command line: "ok", "whole", "cut:BYTES", "stall:BYTES:MS" (MS of silence
	// after BYTES, then a drop), "STATUS" or "STATUS:RETRY_AFTER" (e.g. "503:2"), "etag:v2" (quoted when
	// bare; "etag:" sends none), "range:bytes 5-9/10" (a lying Content-Range). Throws
	// std::invalid_argument on anything else.
	static transfer_plan parse(const std::string &text);
};

// Orders header names without regard to letter case, as HTTP does.
struct header_name_less {
	bool operator()(const std::string &a, const std::string &b) const;
};

struct recorded_request {
	std::string method;
	std::string host;                               // Host header without the port, lower case
	std::string path;                               // decoded path, no query
	std::string target;                             // path and query as sent, escapes kept
	std::string query;                              // raw query text after '?', empty when none
	std::multimap<std::string, std::string> params; // decoded query items
	std::multimap<std::string, std::string, header_name_less> headers;
	std::string body;

	// First value of a header or query item; empty when absent.
	std::string header(const std::string &name) const;
	std::string param(const std::string &name) const;
};

class service_double {
public:
	// Uses the test certificate made by make-certs.sh for this build.
	service_double();
	service_double(std::filesystem::path certificate, std::filesystem::path key);
	~service_double();

	service_double(const service_double &) = delete;
	service_double &operator=(const service_double &) = delete;

	// Binds 127.0.0.1 (port 0: any free port) and serves on a background
	// thread. Throws std::runtime_error when the certificate or the port is
	// unusable.
	void start(int port = 0);
	// Ends waiting replies and open connections, then joins. Idempotent.
	void stop();

	int port() const;
	// "localhost:PORT": the value for the configuration key "sandbox_url".
	std::string domain() const;
	// The addresses the plug-in builds for a path in sandbox mode.
	std::string api_url(std::string_view path) const;
	std::string web_url(std::string_view path) const;

	// Replies for one method and path (no query), replacing the default
	// route on every host. Each request takes the next reply; the last one
	// repeats.
	void script(const std::string &method, const std::string &path, std::vector<reply> replies);
	void clear_scripts();

	// Body of GET /v1/obs/releases (default "[]").
	void set_releases(std::string json);
	// GET of `path` on any host returns `bytes` as application/octet-stream; request k takes plans[k],
	// the last plan repeats. If-Range is honoured (unless the plan ignores it): a value that is neither the
	// plan's ETag nor its Last-Modified gets the whole file with 200. A range starting at or past the end
	// gets 416 with "Content-Range: bytes */SIZE". Only "bytes=N-" and "bytes=N-M" are served as parts; other ranges
	// get the whole file, except those cpp-httplib cannot parse, which it answers with 416 itself.
	// Serving a path again starts its plans over.
	void serve_file(const std::string &path, std::string bytes, std::vector<transfer_plan> plans);
	// One normal plan.
	void serve_file(const std::string &path, std::string bytes);
	// serve_file plus a listing on the theme store page; returns the archive's
	// address on the web host.
	std::string serve_archive(const std::string &theme_name, const std::string &path, std::string bytes);
	std::string serve_archive(const std::string &theme_name, const std::string &path, std::string bytes,
				  std::vector<transfer_plan> plans);
	// Body bytes of served files sent since start() or the last clear_requests(), all requests together.
	std::uint64_t file_bytes_sent() const;
	// Lists a theme whose archive lives at any address.
	void add_theme(const std::string &theme_name, const std::string &archive_url);
	// The store page answers requests carrying this machine token with a
	// redirect to /obs/token-invalid.
	void revoke_token(const std::string &token);

	// Store page link for a theme, as it appears in the page (before HTML
	// escaping): /obs/download?theme-url=HEX&theme-name=NAME
	static std::string download_link(const std::string &theme_name, const std::string &archive_url);

	// Tokens answered by the token issue route, oldest first.
	std::vector<std::string> issued_tokens() const;

	std::vector<recorded_request> requests() const;
	void clear_requests();
	std::size_t count(std::string_view path) const;
	std::size_t count(std::string_view method, std::string_view path) const;

	// Called after each answer with the request and the status sent; set
	// before start().
	void set_logger(std::function<void(const recorded_request &, int status)> logger);

private:
	struct state;
	std::unique_ptr<state> _state;
};

// Where this build keeps its test CA and server certificate.
std::filesystem::path test_certificate_directory();

} // namespace vexra::test

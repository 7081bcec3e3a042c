#include "service_double.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#ifndef VEXRA_TEST_CERT_DIR
#error "VEXRA_TEST_CERT_DIR must name the directory of the test certificates"
#endif

namespace vexra::test {

namespace {

// Matched with regex_match, so the whole header has to fit: text before or after it fails, and the
// parentheses must hold at least one character and no nested parentheses.
constexpr char user_agent_pattern[] = R"(VEXRA Pro OBS Plugin/1\.6\.0\.0-gf581192b \([^()]+\))";

std::string lower(std::string text)
{
	// The lambda takes an unsigned char because std::tolower is undefined for negative values,
	// which a plain char can hold for bytes above 0x7f.
	std::transform(text.begin(), text.end(), text.begin(),
		       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return text;
}

std::string hex(std::string_view bytes)
{
	static constexpr char digits[] = "0123456789abcdef";
	std::string out;
	out.reserve(bytes.size() * 2);
	// Reading each byte as unsigned keeps c >> 4 within 0 to 15; a negative char would index
	// outside the digit table. The text "a/" becomes "612f".
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 0x0f];
	}
	return out;
}

// Works byte by byte, so a multi-byte UTF-8 character gives several escapes: "A b" becomes "A%20b"
// and the bytes c3 a9 become "%C3%A9".
std::string percent_encode(std::string_view text)
{
	static constexpr char digits[] = "0123456789ABCDEF";
	std::string out;
	for (unsigned char c : text) {
		if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
			out += static_cast<char>(c);
		} else {
			out += '%';
			out += digits[c >> 4];
			out += digits[c & 0x0f];
		}
	}
	return out;
}

// Single quotes pass through unchanged, so the result belongs in element text or in an attribute
// written with double quotes, as store_page() does.
std::string html_escape(std::string_view text)
{
	std::string out;
	for (char c : text) {
		switch (c) {
		case '&':
			out += "&amp;";
			break;
		case '<':
			out += "&lt;";
			break;
		case '>':
			out += "&gt;";
			break;
		case '"':
			out += "&quot;";
			break;
		default:
			out += c;
		}
	}
	return out;
}

// The title is escaped here but the content goes in as markup, so callers escape the values they
// put into it.
std::string html_page(const std::string &title, const std::string &content)
{
	return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
	       "</title></head>\n<body><h1>" + html_escape(title) + "</h1>\n" + content + "</body></html>\n";
}

// An overlay page whose picture a test can tell from the one below it: the alerts one flat opaque colour, the
// chat one a half-transparent red over the whole page, the labels transparent around their text (never the
// token, which would show in a screenshot).
std::string overlay_page(const std::string &kind, const std::string &query)
{
	std::string background = "transparent";
	if (kind == "alerts")
		background = "rgb(32, 128, 255)";
	else if (kind == "chat")
		background = "rgba(255, 0, 0, 0.5)";
	// The background doubles as the marker for the label case: a kind other than "alerts" or
	// "chat" keeps it transparent, and only then is the text block displayed.
	const bool label = background == "transparent";
	// One layer painted over the whole page: engines differ in how they blend a root element's own background.
	return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Overlay " + html_escape(kind) +
	       "</title>\n<style>html, body { margin: 0; background: transparent; overflow: hidden; } #fill { position: "
	       "fixed; left: 0; top: 0; right: 0; bottom: 0; background: " +
	       background + "; } #about { position: relative; display: " + (label ? "block" : "none") +
	       "; color: white; font: 16px sans-serif; }</style></head>\n<body><div id=\"fill\"></div><div id=\"about\">Overlay " +
	       html_escape(kind) + " " + html_escape(query) + "</div></body></html>\n";
}

// Requests can be handled on several threads at once, so the shared generator is used only under
// its own lock. The 16 random bytes give 32 hex digits, which makes a token 36 characters long
// with its prefix.
std::string random_token()
{
	static std::mutex lock;
	static std::mt19937_64 generator{std::random_device{}()};
	std::lock_guard<std::mutex> guard(lock);
	std::string bytes(16, '\0');
	for (auto &b : bytes)
		b = static_cast<char>(generator() & 0xff);
	return "tok-" + hex(bytes);
}

// Says what is wrong with a machine report, or nothing when its shape fits.
class report_check {
public:
	// Checks from the outside in and returns the first reason found. Each has_exactly() must come
	// before the lookups by key, because operator[] on a const json object is undefined for a
	// missing key.
	std::string operator()(const nlohmann::json &report) const
	{
		if (!has_exactly(report, {"system", "versions"}))
			return "report must hold exactly \"system\" and \"versions\"";
		if (auto reason = system(report["system"]); !reason.empty())
			return reason;
		return versions(report["versions"]);
	}

private:
	// Equal size plus the presence of each key rules out extra keys, as long as the list names no
	// key twice. An object with "system", "versions" and one more has size 3, not 2, and fails.
	static bool has_exactly(const nlohmann::json &value, std::initializer_list<const char *> keys)
	{
		if (!value.is_object() || value.size() != keys.size())
			return false;
		return std::all_of(keys.begin(), keys.end(), [&](const char *key) { return value.contains(key); });
	}

	// Applies the first check to the first element, the second to the second, and so on. The fold
	// over && runs left to right and stops at the first failure, so index++ steps in order, and
	// the size test before it keeps every access in range.
	template<typename... checks> static bool array_of(const nlohmann::json &value, checks... check)
	{
		if (!value.is_array() || value.size() != sizeof...(checks))
			return false;
		std::size_t index = 0;
		return (check(value[index++]) && ...);
	}

	static bool text(const nlohmann::json &v) { return v.is_string(); }
	static bool whole(const nlohmann::json &v) { return v.is_number_integer(); }
	// The parser stores an integer without a minus sign as unsigned, so 3 passes while -3 and 3.0
	// fail. whole() also takes -3, since it accepts both integer kinds.
	static bool natural(const nlohmann::json &v) { return v.is_number_unsigned(); }

	static std::string system(const nlohmann::json &system)
	{
		if (!has_exactly(system, {"cpu", "memory", "os", "user"}))
			return "\"system\" must hold exactly \"cpu\", \"memory\", \"os\" and \"user\"";
		if (!array_of(system["cpu"], text, text))
			return "\"system.cpu\" must be [vendor, brand]";
		if (!array_of(system["memory"], natural, natural))
			return "\"system.memory\" must be two unsigned numbers";
		if (!os(system["os"]))
			return "\"system.os\" must be a name followed by at most nine unsigned numbers";
		if (!system["user"].is_string())
			return "\"system.user\" must be a string";
		return {};
	}

	static bool os(const nlohmann::json &os)
	{
		// The empty test has to precede os[0]. One to ten elements pass: a name alone is enough,
		// because all_of over no numbers is true.
		if (!os.is_array() || os.empty() || os.size() > 10 || !os[0].is_string())
			return false;
		return std::all_of(os.begin() + 1, os.end(), natural);
	}

	static std::string versions(const nlohmann::json &versions)
	{
		if (!has_exactly(versions, {"obs", "plugin"}))
			return "\"versions\" must hold exactly \"obs\" and \"plugin\"";
		if (!array_of(versions["obs"], text, natural, natural, natural))
			return "\"versions.obs\" must be [text, major, minor, patch]";
		if (!array_of(versions["plugin"], text, whole, whole, whole, text))
			return "\"versions.plugin\" must be [text, major, minor, patch, commit]";
		return {};
	}
};

// "Application/JSON ; charset=utf-8" gives "application/json". Without a semicolon the whole text
// is kept, and for an empty or blank one find_last_not_of returns npos, whose + 1 wraps to 0 and
// erases everything.
std::string media_type(const std::string &content_type)
{
	auto end = content_type.find(';');
	auto type = content_type.substr(0, end);
	type.erase(type.find_last_not_of(" \t") + 1);
	return lower(type);
}

// The answer for the next request from a non-empty list: each in turn, then the last one again.
template<typename T> const T &take_next(const std::vector<T> &answers, std::size_t &next)
{
	// With two answers, next runs 0, 1, 2 and then stays, giving first, second, second. An empty
	// list would make size() - 1 wrap around, which is why script() and serve_file() refuse one.
	// The reference points into the list, so callers copy the answer while they hold the lock.
	const T &answer = answers[std::min(next, answers.size() - 1)];
	if (next < answers.size())
		++next;
	return answer;
}

// Digits only, no sign or spaces, fitting in 64 bits.
std::optional<std::uint64_t> natural_number(const std::string &text)
{
	// The largest 19-digit number, 9999999999999999999, is below the 64-bit limit, so std::stoull
	// below cannot throw for overflow. Longer texts are refused, leading zeros included.
	if (text.empty() || text.size() > 19 ||
	    !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
		return std::nullopt;
	return std::stoull(text);
}

// The first and last byte of a single range "bytes=N-" or "bytes=N-M" (last: the largest number when
// open), or nothing for any other form.
std::optional<std::pair<std::uint64_t, std::uint64_t>> single_range(const std::string &header)
{
	static const std::regex form(R"(bytes=(\d+)-(\d*))");
	std::smatch match;
	if (!std::regex_match(header, match, form))
		return std::nullopt;
	auto first = natural_number(match[1]);
	// "bytes=100-" gives 100 and UINT64_MAX, which send_file() later clamps to the last byte. A
	// missing header, a suffix form such as "bytes=-500", a list of ranges or a reversed one such
	// as "bytes=5-2" gives nothing, and the file then goes out whole.
	auto last = match[2].length() == 0 ? std::optional<std::uint64_t>(UINT64_MAX) : natural_number(match[2]);
	if (!first || !last || *last < *first)
		return std::nullopt;
	return std::make_pair(*first, *last);
}

} // namespace

// --- transfer_plan -----------------------------------------------------------

transfer_plan transfer_plan::normal()
{
	return {};
}

// The count starts at the first byte of the part being sent, not of the file: with a range from
// byte 200, cut(50) stops after file byte 249.
transfer_plan transfer_plan::cut(std::uint64_t after)
{
	transfer_plan p;
	p.cut_after = after;
	return p;
}

// No cut is set, and send_part() reads a stall without a cut as a cut at zero: the headers go out,
// then the wait, then the connection drops without a byte of the file.
transfer_plan transfer_plan::stall_at_start(std::chrono::milliseconds wait)
{
	return normal().stalled(wait);
}

// send_file() sends Retry-After only for a value of zero or more, so a negative retry_after leaves
// the header out.
transfer_plan transfer_plan::fail(int status, int retry_after)
{
	transfer_plan p;
	p.status = status;
	p.retry_after = retry_after;
	return p;
}

transfer_plan transfer_plan::whole()
{
	return normal().ignoring_ranges();
}

// Like the other modifiers below, it changes a copy, so calls chain and a stored plan stays as it
// was: cut(1000).stalled(wait) sends 1000 bytes, waits and then drops the connection.
transfer_plan transfer_plan::stalled(std::chrono::milliseconds wait) const
{
	transfer_plan p = *this;
	p.stall = wait;
	return p;
}

transfer_plan transfer_plan::ignoring_ranges() const
{
	transfer_plan p = *this;
	p.ranges = false;
	return p;
}

transfer_plan transfer_plan::ignoring_if_range() const
{
	transfer_plan p = *this;
	p.if_range = false;
	return p;
}

transfer_plan transfer_plan::with_etag(std::string value) const
{
	transfer_plan p = *this;
	p.etag = std::move(value);
	return p;
}

transfer_plan transfer_plan::with_last_modified(std::string value) const
{
	transfer_plan p = *this;
	p.last_modified = std::move(value);
	return p;
}

transfer_plan transfer_plan::with_content_range(std::string value) const
{
	transfer_plan p = *this;
	p.content_range = std::move(value);
	return p;
}

// Turns one textual plan into the matching factory calls and throws std::invalid_argument, quoting
// the text and the accepted forms, when nothing fits.
transfer_plan transfer_plan::parse(const std::string &text)
{
	auto bad = [&text](const std::string &why) {
		return std::invalid_argument("transfer plan \"" + text + "\": " + why +
					     " (ok, whole, cut:BYTES, stall:BYTES:MS, STATUS[:RETRY_AFTER], "
					     "etag:VALUE, range:CONTENT_RANGE)");
	};
	auto colon = text.find(':');
	auto word = text.substr(0, colon);
	// Only the first colon splits, so later ones stay in the value. A missing rest differs from an
	// empty one: "cut" is an unknown plan, "cut:" fails as a number, and "etag:" is accepted with
	// an empty value.
	auto rest = colon == std::string::npos ? std::optional<std::string>() : text.substr(colon + 1);
	auto number = [&](const std::string &digits) {
		auto value = natural_number(digits);
		if (!value)
			throw bad("\"" + digits + "\" is not a number");
		return *value;
	};

	if (word == "ok" && !rest)
		return normal();
	if (word == "whole" && !rest)
		return whole();
	if (word == "cut" && rest)
		return cut(number(*rest));
	if (word == "stall" && rest) {
		auto second = rest->find(':');
		if (second == std::string::npos)
			throw bad("needs stall:BYTES:MS");
		// "stall:4096:2000" sends 4096 bytes, holds the connection for 2000 ms and then drops it.
		return cut(number(rest->substr(0, second)))
			.stalled(std::chrono::milliseconds(number(rest->substr(second + 1))));
	}
	if (word == "etag" && rest) {
		// A bare value gets the quotes that an entity tag needs, so etag:abc sends "abc" in
		// quotes. Values already quoted or starting with W/ stay as given, and an empty one makes
		// send_file() leave the ETag header out.
		auto quoted = rest->empty() || rest->front() == '"' || rest->rfind("W/", 0) == 0;
		return normal().with_etag(quoted ? *rest : "\"" + *rest + "\"");
	}
	if (word == "range" && rest && !rest->empty())
		return normal().with_content_range(*rest);
	// Tried after the words, so only text made of digits gets this far with a value. "503:30"
	// answers 503 with Retry-After 30, "503" sends no such header, and "99" falls through to the
	// unknown plan error.
	if (auto status = natural_number(word); status && *status >= 100 && *status <= 599) {
		int retry_after = -1;
		if (rest) {
			auto seconds = number(*rest);
			// Checked before the cast, since a larger value would not fit the int field and could
			// turn negative, which means no header.
			if (seconds > static_cast<std::uint64_t>(INT_MAX))
				throw bad("Retry-After too large");
			retry_after = static_cast<int>(seconds);
		}
		return fail(static_cast<int>(*status), retry_after);
	}
	throw bad("unknown plan");
}

// --- reply -----------------------------------------------------------------

reply reply::text(int status, std::string body, std::string content_type)
{
	reply r;
	r.status = status;
	r.body = std::move(body);
	r.content_type = std::move(content_type);
	return r;
}

reply reply::json(std::string body, int status)
{
	return text(status, std::move(body), "application/json");
}

reply reply::bytes(std::string body)
{
	return text(200, std::move(body), "application/octet-stream");
}

reply reply::empty(int status)
{
	return text(status, {});
}

reply reply::garbage(int status)
{
	static const char bytes[] = "\xff\xfe\x00{[\"garbage"
				    "\x80\xc3(";
	// The length is passed explicitly because the array holds a zero byte, where a constructor
	// taking only a pointer would stop. The - 1 drops the terminator that the compiler adds.
	return text(status, std::string(bytes, sizeof bytes - 1), "application/json");
}

reply reply::redirect(std::string location, int status)
{
	reply r = text(status, {});
	r.location = std::move(location);
	return r;
}

// The delay outlasts a client's patience, so normally the client gives up first. If stop() comes
// during the wait, answer() sends 503 instead of this 504.
reply reply::no_answer()
{
	return empty(504).after(std::chrono::hours(24));
}

reply reply::after(std::chrono::milliseconds wait) const
{
	reply r = *this;
	r.delay = wait;
	return r;
}

reply reply::cut_short() const
{
	reply r = *this;
	r.truncated = true;
	return r;
}

reply reply::slowly(std::size_t piece, std::chrono::milliseconds pause) const
{
	reply r = *this;
	// At least one byte per piece: zero is how answer() recognises a reply that is not slow, and a
	// provider writing zero bytes would make no progress.
	r.chunk_size = std::max<std::size_t>(piece, 1);
	r.chunk_pause = pause;
	return r;
}

// Can be combined with slowly(): send_unsized() keeps the piece size and the pause, and without
// them it sends the body as one chunk.
reply reply::unsized() const
{
	reply r = *this;
	r.without_length = true;
	return r;
}

reply reply::stall_after_body(std::uint64_t announce, std::chrono::milliseconds wait) const
{
	reply r = *this;
	// At least one byte more than the body is announced, so the server still asks for data after
	// the body and the hold takes place. A body of 10 bytes with announce 0 is announced as 11.
	r.announced = std::max<std::uint64_t>(announce, r.body.size() + 1);
	// answer() picks the holding path only for a wait above zero; with zero the reply goes out by
	// one of the other paths.
	r.hold = wait;
	return r;
}

// --- recorded_request --------------------------------------------------------

bool header_name_less::operator()(const std::string &a, const std::string &b) const
{
	// Both sides are lowered, so "content-type" and "Content-Type" count as the same key in a
	// container ordered by this.
	return lower(a) < lower(b);
}

// A missing header and one with an empty value both give an empty string; look into headers
// directly to tell them apart.
std::string recorded_request::header(const std::string &name) const
{
	auto found = headers.find(name);
	return found == headers.end() ? std::string() : found->second;
}

std::string recorded_request::param(const std::string &name) const
{
	auto found = params.find(name);
	return found == params.end() ? std::string() : found->second;
}

// --- service_double ----------------------------------------------------------

struct service_double::state {
	std::filesystem::path certificate;
	std::filesystem::path key;

	// Non-null means started: start() refuses a second call and stop() returns early by this
	// pointer. The lock does not cover it, so start() and stop() must not run at the same time.
	std::unique_ptr<httplib::SSLServer> server;
	std::thread thread;
	// Atomic because handler threads and tests read it without the lock to build URLs. It is 0
	// before the first start and keeps its last value after stop().
	std::atomic<int> port{0};

	// Guards everything below; never held while waiting or sending.
	mutable std::mutex lock;
	// Notified by stop() after it sets stopping, which ends every wait() at once.
	std::condition_variable wake;
	bool stopping = false;

	struct script_entry {
		std::vector<reply> replies;
		std::size_t next = 0;
	};
	struct theme {
		std::string name;
		std::string archive_url;
	};
	// Archives reach 90 MB: every request shares the one copy.
	struct file_entry {
		// A running transfer holds its own reference, so replacing the entry by another
		// serve_file() leaves the bytes being sent alive.
		std::shared_ptr<const std::string> bytes;
		std::vector<transfer_plan> plans;
		std::size_t next = 0;
	};
	// Keyed by method, a space and the path, such as "GET /obs/"; files below are keyed by the
	// path alone.
	std::map<std::string, script_entry> scripts;
	std::map<std::string, file_entry> files;
	// Atomic because the content provider in send_part() adds to it without taking the lock.
	std::atomic<std::uint64_t> file_bytes{0};
	std::vector<theme> themes;
	std::vector<std::string> revoked;
	std::vector<std::string> tokens;
	std::string releases = "[]";
	std::vector<recorded_request> log;
	std::function<void(const recorded_request &, int)> logger;

	void handle(const httplib::Request &req, httplib::Response &res);
	recorded_request record(const httplib::Request &req);
	bool take_script(const recorded_request &request, reply &out);
	bool take_file(const httplib::Request &req, const recorded_request &request, httplib::Response &res);
	void send_file(const transfer_plan &plan, std::shared_ptr<const std::string> file,
		       const recorded_request &request, httplib::Response &res);
	void send_part(const transfer_plan &plan, std::shared_ptr<const std::string> file, std::uint64_t start,
		       std::uint64_t length, httplib::Response &res);
	void answer(const reply &r, httplib::Response &res);
	void send_cut_short(const reply &r, httplib::Response &res);
	void send_slowly(const reply &r, httplib::Response &res);
	void send_unsized(const reply &r, httplib::Response &res);
	void send_and_hold(const reply &r, httplib::Response &res);
	bool wait(std::chrono::milliseconds duration);

	void refuse_host(const recorded_request &request, httplib::Response &res);
	void route_api(const recorded_request &request, httplib::Response &res);
	void route_web(const recorded_request &request, httplib::Response &res);
	void issue_token(const recorded_request &request, httplib::Response &res);
	std::string store_page(const recorded_request &request);
	std::string web_url(std::string_view path) const;
};

std::filesystem::path test_certificate_directory()
{
	return VEXRA_TEST_CERT_DIR;
}

service_double::service_double()
	: service_double(test_certificate_directory() / "server.pem", test_certificate_directory() / "server.key")
{
}

// Only keeps the paths; start() is where missing or unusable files are reported.
service_double::service_double(std::filesystem::path certificate, std::filesystem::path key)
	: _state(std::make_unique<state>())
{
	_state->certificate = std::move(certificate);
	_state->key = std::move(key);
}

service_double::~service_double()
{
	// Needed before the members go: destroying a std::thread that is still joinable ends the
	// process.
	stop();
}

// Binds before the thread starts, so port() is right once this returns; port 0 lets the system
// choose a free one. Everything that throws here up to the bind comes before the server is stored,
// so after such a failure start() can be called again.
void service_double::start(int port)
{
	if (_state->server)
		throw std::logic_error("service double already started");
	for (const auto &file : {_state->certificate, _state->key}) {
		if (!std::filesystem::is_regular_file(file))
			throw std::runtime_error("service double: missing " + file.string() +
						 " (run tests/double/make-certs.sh)");
	}
	auto server = std::make_unique<httplib::SSLServer>(_state->certificate.c_str(), _state->key.c_str());
	if (!server->is_valid())
		throw std::runtime_error("service double: cannot use certificate " + _state->certificate.string() +
					 " with key " + _state->key.string());

	// One request per connection and a short idle wait: stop() then never
	// waits on a connection a client keeps open.
	server->set_keep_alive_max_count(1);
	server->set_keep_alive_timeout(1);
	// Clients built with a sanitizer on a busy machine can take seconds between connecting and
	// sending their request; a shorter wait cut them off with a send error.
	server->set_read_timeout(10, 0);

	auto handler = [this](const httplib::Request &req, httplib::Response &res) { _state->handle(req, res); };
	// Each pattern takes every path, and handle() does the routing. HEAD has no line of its own
	// because cpp-httplib passes it to the GET handlers.
	server->Get(".*", handler);
	server->Post(".*", handler);
	server->Put(".*", handler);
	server->Patch(".*", handler);
	server->Delete(".*", handler);
	server->Options(".*", handler);

	// The two bind calls report failure differently, one by a negative port and one by false, so
	// both are brought to one number that is tested once.
	int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
			      : (server->bind_to_port("127.0.0.1", port) ? port : -1);
	if (bound <= 0)
		throw std::runtime_error("service double: cannot bind 127.0.0.1:" + std::to_string(port));
	_state->port = bound;
	{
		std::lock_guard<std::mutex> guard(_state->lock);
		// A double started again after stop() would otherwise still have the flag set, and every
		// planned delay would end at once.
		_state->stopping = false;
	}
	_state->file_bytes = 0;

	_state->server = std::move(server);
	// The thread gets a plain pointer; the state owns the server and releases it only after stop()
	// has joined the thread.
	_state->thread = std::thread([server = _state->server.get()] { server->listen_after_bind(); });
	// stop() is a no-op for a server that has not entered its accept loop yet.
	while (!_state->server->is_running())
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Does nothing when not started, so it may be called twice. The order matters: the waits are woken
// first, or the join would sit through a running delay, which for no_answer() is 24 hours.
void service_double::stop()
{
	if (!_state->server)
		return;
	{
		std::lock_guard<std::mutex> guard(_state->lock);
		// Set under the lock so that a thread in wait() cannot test the flag, miss the change and
		// then sleep through the notification.
		_state->stopping = true;
	}
	_state->wake.notify_all();
	_state->server->stop();
	if (_state->thread.joinable())
		_state->thread.join();
	_state->server.reset();
}

int service_double::port() const
{
	return _state->port;
}

std::string service_double::domain() const
{
	return "localhost:" + std::to_string(port());
}

std::string service_double::api_url(std::string_view path) const
{
	return "https://api." + domain() + "/v1/" + std::string(path);
}

std::string service_double::web_url(std::string_view path) const
{
	return _state->web_url(path);
}

std::string service_double::state::web_url(std::string_view path) const
{
	return "https://www.localhost:" + std::to_string(port) + "/" + std::string(path);
}

// The path is matched without its query and the host is not looked at, so a script answers on both
// hosts and goes before files and routes. Scripting the same method and path again replaces the
// list and starts from its first reply.
void service_double::script(const std::string &method, const std::string &path, std::vector<reply> replies)
{
	if (replies.empty())
		throw std::invalid_argument("service double: a script needs at least one reply");
	std::lock_guard<std::mutex> guard(_state->lock);
	_state->scripts[method + " " + path] = {std::move(replies), 0};
}

void service_double::clear_scripts()
{
	std::lock_guard<std::mutex> guard(_state->lock);
	_state->scripts.clear();
}

void service_double::set_releases(std::string json)
{
	std::lock_guard<std::mutex> guard(_state->lock);
	_state->releases = std::move(json);
}

// The path needs its leading slash, since it is compared with the request's path. Serving it again
// replaces the bytes and begins the new plans from the first.
void service_double::serve_file(const std::string &path, std::string bytes, std::vector<transfer_plan> plans)
{
	if (plans.empty())
		throw std::invalid_argument("service double: a served file needs at least one plan");
	auto shared = std::make_shared<const std::string>(std::move(bytes));
	std::lock_guard<std::mutex> guard(_state->lock);
	_state->files[path] = {std::move(shared), std::move(plans), 0};
}

void service_double::serve_file(const std::string &path, std::string bytes)
{
	serve_file(path, std::move(bytes), {transfer_plan::normal()});
}

std::string service_double::serve_archive(const std::string &theme_name, const std::string &path, std::string bytes)
{
	return serve_archive(theme_name, path, std::move(bytes), {transfer_plan::normal()});
}

std::string service_double::serve_archive(const std::string &theme_name, const std::string &path, std::string bytes,
					  std::vector<transfer_plan> plans)
{
	serve_file(path, std::move(bytes), std::move(plans));
	// web_url() adds the slash after the port itself, so one leading slash is removed here; the
	// file keeps the path as given. The file is in place before the theme is listed, so a listed
	// link can be fetched right away.
	auto url = web_url(path.rfind('/', 0) == 0 ? path.substr(1) : path);
	add_theme(theme_name, url);
	return url;
}

void service_double::add_theme(const std::string &theme_name, const std::string &archive_url)
{
	std::lock_guard<std::mutex> guard(_state->lock);
	_state->themes.push_back({theme_name, archive_url});
}

// Only the store page looks at this list, and the token need not be one that was issued here;
// token requests go on being answered.
void service_double::revoke_token(const std::string &token)
{
	std::lock_guard<std::mutex> guard(_state->lock);
	_state->revoked.push_back(token);
}

std::string service_double::download_link(const std::string &theme_name, const std::string &archive_url)
{
	// The URL "ab" with the name "My Theme" gives
	// /obs/download?theme-url=6162&theme-name=My%20Theme. Hex needs no further escaping in a
	// query, whatever the URL contains.
	return "/obs/download?theme-url=" + hex(archive_url) + "&theme-name=" + percent_encode(theme_name);
}

std::vector<std::string> service_double::issued_tokens() const
{
	std::lock_guard<std::mutex> guard(_state->lock);
	return _state->tokens;
}

// Returns a copy, so a test can go through it while the server keeps adding requests.
std::vector<recorded_request> service_double::requests() const
{
	std::lock_guard<std::mutex> guard(_state->lock);
	return _state->log;
}

// Also resets the count of file bytes; scripts, plans and issued tokens keep their position and
// content.
void service_double::clear_requests()
{
	std::lock_guard<std::mutex> guard(_state->lock);
	_state->log.clear();
	_state->file_bytes = 0;
}

// Counts what the connection accepted from served files, over all transfers since the start or the
// last clear_requests(). Bodies of scripted replies are not included.
std::uint64_t service_double::file_bytes_sent() const
{
	return _state->file_bytes;
}

std::size_t service_double::count(std::string_view path) const
{
	std::lock_guard<std::mutex> guard(_state->lock);
	return std::count_if(_state->log.begin(), _state->log.end(),
			     [&](const recorded_request &r) { return r.path == path; });
}

std::size_t service_double::count(std::string_view method, std::string_view path) const
{
	std::lock_guard<std::mutex> guard(_state->lock);
	return std::count_if(_state->log.begin(), _state->log.end(),
			     [&](const recorded_request &r) { return r.method == method && r.path == path; });
}

// The function runs on server threads, possibly several at once, so it has to protect its own
// data. An empty function turns logging off.
void service_double::set_logger(std::function<void(const recorded_request &, int status)> logger)
{
	std::lock_guard<std::mutex> guard(_state->lock);
	_state->logger = std::move(logger);
}

// --- request handling ---------------------------------------------------------

void service_double::state::handle(const httplib::Request &req, httplib::Response &res)
{
	// Recorded before any delay, so a test can see the request while its answer is still being
	// held back.
	auto request = record(req);
	res.status = 200;
	reply scripted;
	if (take_script(request, scripted)) {
		answer(scripted, res);
	} else if (!take_file(req, request, res)) {
		if (request.host.rfind("api.", 0) == 0)
			route_api(request, res);
		else if (request.host.rfind("www.", 0) == 0)
			route_web(request, res);
		else
			refuse_host(request, res);
	}

	// The logger is copied and called without the lock, so it may itself call requests() or
	// count(), which would otherwise deadlock. Bodies from a content provider are sent after this
	// function returns, so the line appears before such a transfer.
	std::function<void(const recorded_request &, int)> log_line;
	{
		std::lock_guard<std::mutex> guard(lock);
		log_line = logger;
	}
	if (log_line)
		log_line(request, res.status);
}

void service_double::state::refuse_host(const recorded_request &request, httplib::Response &res)
{
	res.status = 404;
	res.set_content("unknown host \"" + request.host + "\": use api. or www. before the domain\n", "text/plain");
}

recorded_request service_double::state::record(const httplib::Request &req)
{
	recorded_request request;
	request.method = req.method;
	auto host = req.get_header_value("Host");
	// Drops the port and lowers the rest, so "API.localhost:8443" becomes "api.localhost"; a host
	// without a colon is kept whole.
	request.host = lower(host.substr(0, host.rfind(':') == std::string::npos ? host.size() : host.rfind(':')));
	request.path = req.path;
	request.target = req.target;
	// The query is kept as sent, still percent-encoded, while params holds the decoded values.
	if (auto mark = req.target.find('?'); mark != std::string::npos)
		request.query = req.target.substr(mark + 1);
	request.params.insert(req.params.begin(), req.params.end());
	// The server adds the socket addresses as pseudo-headers; keep only what
	// the client sent.
	static const std::set<std::string, header_name_less> pseudo{"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
								    "LOCAL_PORT"};
	for (const auto &[name, value] : req.headers) {
		if (!pseudo.count(name))
			request.headers.emplace(name, value);
	}
	request.body = req.body;

	std::lock_guard<std::mutex> guard(lock);
	log.push_back(request);
	return request;
}

bool service_double::state::take_script(const recorded_request &request, reply &out)
{
	std::lock_guard<std::mutex> guard(lock);
	auto found = scripts.find(request.method + " " + request.path);
	if (found == scripts.end())
		return false;
	auto &entry = found->second;
	// Copied out under the lock, because a test may replace or clear the script while this reply
	// is still being sent.
	out = take_next(entry.replies, entry.next);
	return true;
}

// Returns false to let the built-in routes answer. A HEAD request uses up a plan just as a GET
// does.
bool service_double::state::take_file(const httplib::Request &req, const recorded_request &request,
				      httplib::Response &res)
{
	if (request.method != "GET" && request.method != "HEAD")
		return false;
	std::shared_ptr<const std::string> bytes;
	transfer_plan plan;
	{
		std::lock_guard<std::mutex> guard(lock);
		auto found = files.find(request.path);
		if (found == files.end())
			return false;
		auto &entry = found->second;
		bytes = entry.bytes;
		plan = take_next(entry.plans, entry.next);
	}
	// After the handler returns, cpp-httplib cuts every answer down to the request's Range itself, a 200
	// included and on top of a body that already is the part, adding its own Content-Range. The Request
	// is the server's own non-const object, only handed over as const; with its ranges emptied every
	// answer below goes out exactly as built.
	const_cast<httplib::Request &>(req).ranges.clear();
	send_file(plan, std::move(bytes), request, res);
	return true;
}

// A planned status replaces the file entirely. Otherwise the range decides between 200 with the
// whole file, 416, and 206 with a part, and all three carry the validators set by the plan.
void service_double::state::send_file(const transfer_plan &plan, std::shared_ptr<const std::string> file,
				      const recorded_request &request, httplib::Response &res)
{
	if (plan.status != 0) {
		res.status = plan.status;
		if (plan.retry_after >= 0)
			res.set_header("Retry-After", std::to_string(plan.retry_after));
		res.set_content("planned answer " + std::to_string(plan.status) + " instead of the file\n",
				"text/plain");
		return;
	}
	if (!plan.etag.empty())
		res.set_header("ETag", plan.etag);
	if (!plan.last_modified.empty())
		res.set_header("Last-Modified", plan.last_modified);
	res.set_header("Accept-Ranges", plan.ranges ? "bytes" : "none");

	const std::uint64_t size = file->size();
	auto range = plan.ranges ? single_range(request.header("Range")) : std::nullopt;
	auto validator = request.header("If-Range");
	// A range is honoured when If-Range is absent or equals the plan's ETag or Last-Modified; any
	// other value means that the client's copy is out of date, so it gets the whole file. With
	// if_range off, the header is ignored and the range is served regardless.
	if (!range ||
	    (plan.if_range && !validator.empty() && validator != plan.etag && validator != plan.last_modified)) {
		res.status = 200;
		return send_part(plan, std::move(file), 0, size, res);
	}
	auto [first, last] = *range;
	// An empty file always ends here once a range is asked for, which also keeps size - 1 below
	// from wrapping around.
	if (first >= size) {
		res.status = 416;
		res.set_header("Content-Range", "bytes */" + std::to_string(size));
		res.set_content("range starts at or past the end\n", "text/plain");
		return;
	}
	// For a file of 1000 bytes, "bytes=200-" becomes 200 to 999: 800 bytes, described as "bytes
	// 200-999/1000".
	last = std::min(last, size - 1);
	// A planned value changes only the header; the bytes sent are still those of the requested
	// range.
	auto content_range = plan.content_range;
	if (content_range.empty())
		content_range =
			"bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
	res.status = 206;
	res.set_header("Content-Range", content_range);
	send_part(plan, std::move(file), first, last - first + 1, res);
}

// In pieces, so that a cut lands on its exact byte and the server notices stop() between them. A provider
// that fails makes the server drop the connection without a TLS close, short of the announced length.
void service_double::state::send_part(const transfer_plan &plan, std::shared_ptr<const std::string> file,
				      std::uint64_t start, std::uint64_t length, httplib::Response &res)
{
	static constexpr std::uint64_t piece = 64 * 1024;
	// Counted from the start of this part. The full length is announced in any case, so a cut of
	// 100 in a part of 800 announces 800 and delivers 100. A cut at or past the length sends
	// everything, and a stall then never comes into play.
	auto end = length;
	if (plan.cut_after)
		end = std::min(*plan.cut_after, length);
	else if (plan.stall.count() > 0)
		end = 0;
	// With nothing to send, a provider would have no work, so an empty file is answered directly
	// and its cut or stall has no effect.
	if (length == 0) {
		res.set_content(std::string(), "application/octet-stream");
		return;
	}
	// The provider runs after the handler has returned and the plan is gone, so it captures its
	// own copies and a share of the file. The state behind this outlives it, as stop() joins the
	// server first.
	res.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
				 [this, file = std::move(file), start, end,
				  stall = plan.stall](std::size_t offset, std::size_t, httplib::DataSink &sink) {
					 if (offset >= end) {
						 if (stall.count() > 0)
							 wait(stall);
						 return false;
					 }
					 // A part of 150000 bytes goes out as 65536, 65536 and 18928. The last piece
					 // before a cut is shortened in the same way.
					 auto size = std::min<std::uint64_t>(piece, end - offset);
					 if (!sink.write(file->data() + start + offset, static_cast<std::size_t>(size)))
						 return false;
					 file_bytes += size;
					 return true;
				 });
}

// Waits unless stop() comes first; returns false when it did.
bool service_double::state::wait(std::chrono::milliseconds duration)
{
	std::unique_lock<std::mutex> guard(lock);
	// wait_for releases the lock while asleep, so other requests go on. The predicate also catches
	// a stop() that came earlier and ignores stray wake-ups.
	return !wake.wait_for(guard, duration, [this] { return stopping; });
}

void service_double::state::answer(const reply &r, httplib::Response &res)
{
	// Ends early when the server is stopping, so the scripted status is not sent in that case.
	if (r.delay.count() > 0 && !wait(r.delay)) {
		res.status = 503;
		res.set_content("stopping\n", "text/plain");
		return;
	}
	res.status = r.status;
	if (!r.location.empty())
		res.set_header("Location", r.location);

	// The first matching form wins: a held reply ignores the other flags, and a reply both slow
	// and cut short sends its body in one go. Only unsized and slow work together, inside
	// send_unsized().
	if (r.hold.count() > 0)
		send_and_hold(r, res);
	else if (r.truncated)
		send_cut_short(r, res);
	else if (r.without_length)
		send_unsized(r, res);
	else if (r.chunk_size > 0 && !r.body.empty())
		send_slowly(r, res);
	else
		res.set_content(r.body, r.content_type);
}

// The provider sends what there is and then fails, which makes the server
// drop the connection short of the announced length.
void service_double::state::send_cut_short(const reply &r, httplib::Response &res)
{
	// The 1024 extra bytes are never delivered, so the announced length stays out of reach even
	// for an empty body.
	res.set_content_provider(r.body.size() + 1024, r.content_type,
				 [body = r.body](std::size_t offset, std::size_t, httplib::DataSink &sink) {
					 if (offset == 0 && !body.empty())
						 sink.write(body.data(), body.size());
					 return false;
				 });
}

// The headers go out before the provider is first asked for data, so even an empty body stalls after them.
void service_double::state::send_and_hold(const reply &r, httplib::Response &res)
{
	res.set_content_provider(static_cast<std::size_t>(r.announced), r.content_type,
				 [this, body = r.body, hold = r.hold](std::size_t offset, std::size_t,
								      httplib::DataSink &sink) {
					 // After the body is written the offset equals its size, so the next call
					 // falls through to the hold and then fails, which drops the connection.
					 if (offset < body.size())
						 return sink.write(body.data() + offset, body.size() - offset);
					 wait(hold);
					 return false;
				 });
}

void service_double::state::send_unsized(const reply &r, httplib::Response &res)
{
	res.set_chunked_content_provider(r.content_type, [this, body = r.body, piece = r.chunk_size,
							  pause = r.chunk_pause](std::size_t offset,
										 httplib::DataSink &sink) {
		// Without an announced length only done() marks the end of the body; returning false
		// instead would break the connection off.
		if (offset >= body.size()) {
			sink.done();
			return true;
		}
		// Pauses come between pieces, never before the first, and a stop() during one ends the
		// transfer unfinished.
		if (offset > 0 && pause.count() > 0 && !wait(pause))
			return false;
		auto size = piece > 0 ? std::min(piece, body.size() - offset) : body.size() - offset;
		return sink.write(body.data() + offset, size);
	});
}

void service_double::state::send_slowly(const reply &r, httplib::Response &res)
{
	res.set_content_provider(r.body.size(), r.content_type,
				 [this, body = r.body, piece = r.chunk_size,
				  pause = r.chunk_pause](std::size_t offset, std::size_t, httplib::DataSink &sink) {
					 if (offset > 0 && !wait(pause))
						 return false;
					 // A body of 10 bytes in pieces of 4 goes out as 4, 4 and 2 with two pauses.
					 // The piece is never zero here, because answer() comes this way only for a
					 // size above zero.
					 auto size = std::min(piece, body.size() - offset);
					 return sink.write(body.data() + offset, size);
				 });
}

void service_double::state::route_api(const recorded_request &request, httplib::Response &res)
{
	if (request.path == "/v1/machine-tokens/issue") {
		if (request.method != "POST") {
			res.status = 405;
			res.set_header("Allow", "POST");
			res.set_content("machine tokens are issued by POST\n", "text/plain");
			return;
		}
		issue_token(request, res);
	} else if (request.path == "/v1/obs/releases" && request.method == "GET") {
		std::lock_guard<std::mutex> guard(lock);
		res.set_content(releases, "application/json");
	} else {
		res.status = 404;
		res.set_content("no API route " + request.method + " " + request.path + "\n", "text/plain");
	}
}

// Checks the media type, the User-Agent, the JSON syntax and the report's shape in that order, and
// answers 400 with the first reason. A refused request leaves no token behind.
void service_double::state::issue_token(const recorded_request &request, httplib::Response &res)
{
	auto refuse = [&res](const std::string &reason) {
		res.status = 400;
		res.set_content(reason + "\n", "text/plain");
	};
	if (media_type(request.header("Content-Type")) != "application/json")
		return refuse("Content-Type must be application/json, got \"" + request.header("Content-Type") + "\"");
	if (!std::regex_match(request.header("User-Agent"), std::regex(user_agent_pattern)))
		return refuse("unexpected User-Agent \"" + request.header("User-Agent") + "\"");
	// The false turns exceptions off, so malformed text gives a discarded value to test instead of
	// a throw.
	auto report = nlohmann::json::parse(request.body, nullptr, false);
	if (report.is_discarded())
		return refuse("body is not JSON");
	if (auto reason = report_check()(report); !reason.empty())
		return refuse(reason);

	auto token = random_token();
	{
		std::lock_guard<std::mutex> guard(lock);
		// Stored before the answer goes out, so a client that has received its token can already
		// be checked against issued_tokens().
		tokens.push_back(token);
	}
	res.set_content(token, "text/plain");
}

void service_double::state::route_web(const recorded_request &request, httplib::Response &res)
{
	// Both segments must be non-empty and the final slash is required. Only the second one, the
	// kind, reaches the page.
	static const std::regex overlay(R"(/obs/browser-source/([^/]+)/([^/]+)/)");
	static const std::regex popout(R"(/popout/0/(chat|event-list))");
	std::smatch match;
	const auto &path = request.path;
	auto shown = "<p>machine-token: <code>" + html_escape(request.param("machine-token")) + "</code></p>\n";

	if (request.method != "GET" && request.method != "HEAD") {
		res.status = 405;
		res.set_content("web pages are read by GET\n", "text/plain");
	} else if (path == "/") {
		res.set_content(html_page("VEXRA Pro", "<p>Web root of the service double.</p>\n"), "text/html");
	} else if (path == "/obs/" || path == "/obs") {
		auto page = store_page(request);
		// Empty can only mean a revoked token, since a built page always holds markup.
		if (page.empty()) {
			res.status = 302;
			res.set_header("Location", web_url("obs/token-invalid"));
		} else {
			res.set_content(page, "text/html");
		}
	} else if (path.rfind("/obs/download", 0) == 0) {
		// The theme parameters of the link are not read here; a test finds them in the recorded
		// request.
		res.set_content(html_page("Theme Download", "<p>Downloading.</p>\n"), "text/html");
	} else if (path.rfind("/obs/token-invalid", 0) == 0) {
		res.set_content(html_page("Token Invalid", "<p>The machine token was refused.</p>\n"), "text/html");
	} else if (std::regex_match(path, match, popout)) {
		auto title = match[1] == "chat" ? std::string("Chat") : std::string("Event List");
		res.set_content(html_page(title, shown), "text/html");
	} else if (std::regex_match(path, match, overlay)) {
		res.set_content(overlay_page(match[2].str(), request.query), "text/html");
	} else {
		res.status = 404;
		res.set_content(html_page("Not Found", "<p>" + html_escape(path) + "</p>\n"), "text/html");
	}
}

// The store page, or nothing when the request carries a revoked token.
std::string service_double::state::store_page(const recorded_request &request)
{
	auto token = request.param("machine-token");
	std::vector<theme> listed;
	{
		std::lock_guard<std::mutex> guard(lock);
		if (std::find(revoked.begin(), revoked.end(), token) != revoked.end())
			return {};
		// Copied so that the page is built without holding the lock.
		listed = themes;
	}
	std::string content = "<p>machine-token: <code>" + html_escape(token) + "</code></p>\n<p>version: <code>" +
			      html_escape(request.param("version")) + "</code></p>\n<ul>\n";
	for (const auto &t : listed) {
		// The link is escaped once more for the attribute: its & becomes &amp;, which a browser
		// turns back before following it. Themes appear in the order they were added, repeated
		// ones included.
		content += "<li><a class=\"theme\" href=\"" +
			   html_escape(service_double::download_link(t.name, t.archive_url)) + "\">" +
			   html_escape(t.name) + "</a></li>\n";
	}
	content += "</ul>\n<p><a class=\"cancel\" href=\"/obs/download?cancel\">Close</a></p>\n"
		   "<p><a class=\"token-invalid\" href=\"/obs/token-invalid\">Forget this machine</a></p>\n";
	return html_page("Theme Store", content);
}

} // namespace vexra::test

#include "theme/archive_download.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "log.hpp"
#include "theme/install_cancelled.hpp"
#include "theme/install_error.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::theme {
namespace {
constexpr long redirect_limit = 10;
constexpr long download_buffer_size = 512 * 1024;
// How often a wait looks for a cancel: the user sees Cancel take effect at once.
constexpr std::chrono::milliseconds wait_step{50};

// The address comes from a web page: it may name a web server and nothing else (no local files, no
// other protocols), never a weaker one than the store's, and neither may a redirect.
CURLcode allow_web_only(util::curl &transfer, bool https_only)
{
#if LIBCURL_VERSION_NUM >= 0x075500
	const char *protocols = https_only ? "https" : "http,https";
	CURLcode result = transfer.set_option(CURLOPT_PROTOCOLS_STR, protocols);
	if (result == CURLE_OK)
		result = transfer.set_option(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
#else
	const long protocols = https_only ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS);
	CURLcode result = transfer.set_option(CURLOPT_PROTOCOLS, protocols);
	if (result == CURLE_OK)
		result = transfer.set_option(CURLOPT_REDIR_PROTOCOLS, protocols);
#endif
	return result;
}

std::string trimmed(const std::string &text)
{
	static const char blanks[] = " \t\r\n";
	const size_t first = text.find_first_not_of(blanks);
	if (first == std::string::npos)
		return {};
	return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// "bytes START-END/SIZE"; anything else (a "*" size, a list, garbage) is no range we can continue.
struct byte_range {
	uint64_t start = 0, end = 0, size = 0;
};
std::optional<byte_range> parse_content_range(const std::string &text)
{
	static const std::string unit = "bytes ";
	if (text.rfind(unit, 0) != 0)
		return std::nullopt;
	size_t at = unit.size();
	// Digits only: no sign, no blank, nothing that overflows.
	const auto number = [&](uint64_t &value, char end) {
		const size_t first = at;
		value = 0;
		for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
			if (value > (UINT64_MAX - 9) / 10)
				return false;
			value = value * 10 + static_cast<uint64_t>(text[at] - '0');
		}
		if (at == first)
			return false;
		if (end == '\0')
			return at == text.size();
		return at < text.size() && text[at++] == end;
	};
	byte_range range;
	if (!number(range.start, '-') || !number(range.end, '/') || !number(range.size, '\0') ||
	    range.end < range.start || range.end >= range.size)
		return std::nullopt;
	return range;
}

// A weak ETag ("W/...") names a version only roughly: it cannot vouch for bytes.
bool strong_etag(const std::string &etag)
{
	return !etag.empty() && etag.rfind("W/", 0) != 0;
}

// Retry-After is either seconds or an HTTP date; nothing usable reads as none.
std::optional<std::chrono::seconds> parse_retry_after(const std::string &text)
{
	if (text.empty())
		return std::nullopt;
	if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
		if (text.size() > 9)
			return std::chrono::seconds(999999999);
		return std::chrono::seconds(std::stoll(text));
	}
	const time_t when = curl_getdate(text.c_str(), nullptr);
	if (when == -1)
		return std::nullopt;
	return std::chrono::seconds(std::max<long long>(0, static_cast<long long>(when - std::time(nullptr))));
}

bool busy_status(long status)
{
	return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// The connection broke or went quiet after the server had begun to answer.
bool broken_connection(CURLcode result)
{
	switch (result) {
	case CURLE_PARTIAL_FILE:
	case CURLE_RECV_ERROR:
	case CURLE_SEND_ERROR:
	case CURLE_GOT_NOTHING:
	case CURLE_HTTP2:
	case CURLE_HTTP2_STREAM:
		return true;
	default:
		return false;
	}
}

bool no_connection(CURLcode result)
{
	return result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
	       result == CURLE_COULDNT_RESOLVE_PROXY;
}

std::string http_failure(long status)
{
	return std::string(curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR)) + " (HTTP " + std::to_string(status) + ")";
}

// The log says `reason`; the user reads the locale text `key`, filled with `args`.
install_error download_failure(const std::string &reason, const char *key, const std::vector<std::string> &args)
{
	return install_error("Download failed: " + reason + ".", key, args);
}

install_error download_failure(const std::string &reason)
{
	return download_failure(reason, "ThemeInstaller.Error.Download", {reason});
}

install_error refusal(long status)
{
	return download_failure(http_failure(status), "ThemeInstaller.Error.HttpStatus", {std::to_string(status)});
}

bool insecure_connection(CURLcode result)
{
	return result == CURLE_SSL_CONNECT_ERROR || result == CURLE_PEER_FAILED_VERIFICATION ||
	       result == CURLE_SSL_CERTPROBLEM || result == CURLE_SSL_CIPHER || result == CURLE_SSL_ISSUER_ERROR;
}

// libcurl's own words stay beside what they mean to the user.
install_error transfer_failure(CURLcode result)
{
	const std::string reason = curl_easy_strerror(result);
	if (no_connection(result))
		return download_failure(reason, "ThemeInstaller.Error.Unreachable", {reason});
	if (broken_connection(result))
		return download_failure(reason, "ThemeInstaller.Error.ConnectionLost", {reason});
	if (insecure_connection(result))
		return download_failure(reason, "ThemeInstaller.Error.Insecure", {reason});
	return download_failure(reason);
}

install_error save_failure(const std::filesystem::path &file, const std::string &reason)
{
	return install_error("Unable to write the theme archive '" + util::utf8(file) + "': " + reason,
			     "ThemeInstaller.Error.SaveArchive", {reason});
}

// Why the last write failed, as the system says it.
std::string write_error_text()
{
	return errno ? std::generic_category().message(errno) : "write error";
}
} // namespace

struct archive_download::outcome {
	verdict what = verdict::done;
	std::optional<install_error> error; // why, for all but done
	std::string reason;                 // the same for the log line of a retry
	std::optional<std::chrono::seconds> retry_after;
	bool server_busy = false;

	static outcome failed(verdict what, install_error error, std::string reason)
	{
		outcome result;
		result.what = what;
		result.error = std::move(error);
		result.reason = std::move(reason);
		return result;
	}
};

archive_download::archive_download(std::string url_, std::filesystem::path file_, bool https_only_,
				   install_limits limits_, std::string log_name_, handlers events_)
	: url(std::move(url_)),
	  file(std::move(file_)),
	  https_only(https_only_),
	  limits(limits_),
	  log_name(std::move(log_name_)),
	  events(std::move(events_))
{
}

void archive_download::run()
{
	const int attempts = std::max(1, limits.attempts);
	events.progress(0, 0, state);
	for (attempt = 1;; ++attempt) {
		outcome result = fetch();
		if (result.what == verdict::done)
			return;
		if (result.what == verdict::permanent || attempt >= attempts)
			throw *result.error;
		if (result.what == verdict::restart) {
			VEXRA_LOG(LOG_WARNING, "Download of Theme '%s': %s. Asking again at once (attempt %d of %d).",
				  log_name.c_str(), result.reason.c_str(), attempt + 1, attempts);
			continue;
		}
		// 1, 2, 4, 8 s unless the server says how long it needs.
		std::chrono::milliseconds wait = limits.retry_wait * (int64_t(1) << std::min(attempt - 1, 20));
		if (result.retry_after)
			wait = std::min<std::chrono::milliseconds>(*result.retry_after, limits.retry_after_limit);
		VEXRA_LOG(LOG_WARNING, "Download of Theme '%s' interrupted: %s. Resuming in %.1f s (attempt %d of %d).",
			  log_name.c_str(), result.reason.c_str(), std::chrono::duration<double>(wait).count(),
			  attempt + 1, attempts);
		wait_before(attempt + 1, wait, result.server_busy);
	}
}

uint64_t archive_download::file_size() const
{
	std::error_code error;
	const auto size = std::filesystem::file_size(file, error);
	return error ? 0 : static_cast<uint64_t>(size);
}

// A retry asks for what the file does not hold yet; the answer decides whether that is what comes.
archive_download::outcome archive_download::fetch()
{
	// Whatever the file held before this download is not part of it, nor is a part nothing vouches for.
	offset = attempt > 1 && !validator.empty() ? file_size() : 0;
	headers = {};
	written = 0;
	answer_checked = false;
	stopped = stop::none;
	if (!open_file(offset)) {
		const std::string reason = write_error_text();
		return outcome::failed(verdict::permanent, save_failure(file, reason), reason);
	}

	util::curl transfer;
	CURLcode result = configure(transfer, offset);
	if (result == CURLE_OK) {
		transfer.set_header_callback([this](const char *line, size_t size) { return on_header(line, size); });
		transfer.set_write_callback([&](void *data, size_t size, size_t count) {
			return take_bytes(transfer, static_cast<const char *>(data), size * count);
		});
		transfer.set_xferinfo_callback([this](uint64_t total_now, uint64_t now, uint64_t, uint64_t) {
			return on_progress(total_now, now);
		});
		result = transfer.perform();
	}
	errno = 0;
	out.close();
	if (result == CURLE_OK && !out) {
		note_write_failure();
		result = CURLE_WRITE_ERROR;
	}
	return judge(transfer, result);
}

void archive_download::note_write_failure()
{
	stopped = stop::write_failed;
	write_reason = write_error_text();
}

bool archive_download::open_file(uint64_t at)
{
	out.clear();
	errno = 0;
	out.open(file, std::ios::binary | (at > 0 ? std::ios::app : std::ios::trunc));
	return static_cast<bool>(out);
}

CURLcode archive_download::configure(util::curl &transfer, uint64_t from) const
{
	CURLcode result = allow_web_only(transfer, https_only);
	if (result != CURLE_OK)
		return result;
	transfer.set_option(CURLOPT_HTTPGET, 1L);
	transfer.set_option(CURLOPT_URL, resume_address.empty() ? url : resume_address);
	if (from > 0) {
		transfer.set_option(CURLOPT_RANGE, std::to_string(from) + "-");
		// Without it a server whose file changed would hand us the rest of another file; a part is only
		// asked for with it (see fetch).
		transfer.set_header("If-Range", validator);
	}
	// Time limits must not be enforced with signals: this is a worker thread.
	transfer.set_option(CURLOPT_NOSIGNAL, 1L);
	// Stores that hand out archives through a redirect still work.
	transfer.set_option(CURLOPT_FOLLOWLOCATION, 1L);
	transfer.set_option(CURLOPT_MAXREDIRS, redirect_limit);
	transfer.set_option(CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_time.count()));
	// A server that sends nothing for this long has stopped, whether it ever answered or not.
	transfer.set_option(CURLOPT_LOW_SPEED_LIMIT, 1L);
	transfer.set_option(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
	transfer.set_option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.archive_bytes));
	// Archives are large: fewer, larger pieces from libcurl cost fewer calls per megabyte.
	transfer.set_option(CURLOPT_BUFFERSIZE, download_buffer_size);
	return CURLE_OK;
}

// Every answer, redirects included, starts with its status line; only the last one's headers count.
size_t archive_download::on_header(const char *line, size_t size)
{
	const std::string text(line, size);
	if (text.rfind("HTTP/", 0) == 0) {
		headers = {};
		return size;
	}
	const auto colon = text.find(':');
	if (colon == std::string::npos)
		return size;
	const std::string name = trimmed(text.substr(0, colon));
	std::string value = trimmed(text.substr(colon + 1));
	if (curl_strequal(name.c_str(), "ETag"))
		headers.etag = std::move(value);
	else if (curl_strequal(name.c_str(), "Last-Modified"))
		headers.last_modified = std::move(value);
	else if (curl_strequal(name.c_str(), "Content-Range"))
		headers.content_range = std::move(value);
	else if (curl_strequal(name.c_str(), "Retry-After"))
		headers.retry_after = std::move(value);
	return size;
}

// Decides, with the first bytes of an answer, where they go: a 206 that continues the file is appended,
// a whole file starts it again. An error page is never written. The announced size is checked before
// the body fills the disk.
bool archive_download::accept_answer(util::curl &transfer)
{
	long status = 0;
	transfer.get_info(CURLINFO_RESPONSE_CODE, &status);
	if (status >= 300) {
		stopped = stop::refused;
		return false;
	}
	if (status == 206) {
		if (!accept_part())
			return false;
	} else {
		if (offset > 0) {
			out.close();
			if (!open_file(0)) {
				note_write_failure();
				return false;
			}
			offset = 0;
		}
		take_validator();
		curl_off_t length = -1;
		transfer.get_info(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
		total = length > 0 ? static_cast<uint64_t>(length) : 0;
	}
	if (total > limits.archive_bytes) {
		stopped = stop::too_large;
		return false;
	}
	std::error_code unknown;
	const auto space = std::filesystem::space(file.parent_path(), unknown);
	if (!unknown && total > offset && total - offset > space.available) {
		stopped = stop::no_room;
		room = space.available;
		return false;
	}
	return true;
}

// A part continues the file only where it starts at the file's end, belongs to a file of the same size and
// is of the same version: a server that ignores If-Range (or answers a 206 unasked) shows another version
// by its strong ETag, or its date when the file began without one.
bool archive_download::accept_part()
{
	const auto range = parse_content_range(headers.content_range);
	if (!range || range->start != offset || offset == 0 || (total != 0 && range->size != total)) {
		stopped = stop::misfit;
		return false;
	}
	const bool other_etag = strong_etag(headers.etag) && !first_etag.empty() && headers.etag != first_etag;
	const bool other_date = first_etag.empty() && !headers.last_modified.empty() &&
				headers.last_modified != validator;
	if (other_etag || other_date) {
		stopped = stop::changed;
		return false;
	}
	total = range->size;
	return true;
}

// A weak ETag cannot vouch for bytes; the date then does, and without either nothing does.
void archive_download::take_validator()
{
	first_etag = strong_etag(headers.etag) ? headers.etag : std::string();
	validator = first_etag.empty() ? headers.last_modified : first_etag;
}

// Returning less than `bytes` ends the transfer.
size_t archive_download::take_bytes(util::curl &transfer, const char *data, size_t bytes)
{
	if (!answer_checked) {
		answer_checked = true;
		if (!accept_answer(transfer))
			return 0;
	}
	if (stopped != stop::none)
		return 0;
	if (offset + written + bytes > limits.archive_bytes) {
		stopped = stop::too_large;
		return 0;
	}
	errno = 0;
	out.write(data, static_cast<std::streamsize>(bytes));
	if (!out) {
		note_write_failure();
		return 0;
	}
	written += bytes;
	received += bytes;
	return bytes;
}

// Called at least every quarter second, also while nothing arrives or a name is looked up: a cancel ends
// the transfer here.
// The numbers are the whole archive's, so a resumed download goes on from where it stood.
int archive_download::on_progress(uint64_t total_now, uint64_t now)
{
	if (events.stop_requested()) {
		stopped = stop::cancelled;
		return 1;
	}
	if (state == download_state::started)
		state = download_state::running;
	else if (state == download_state::running && (total_now != 0 || now != 0))
		state = download_state::counting;
	// Only what the file took counts: an error page is no part of the archive.
	const bool taking = answer_checked && stopped == stop::none;
	const uint64_t whole = total != 0 ? total : (taking && total_now != 0 ? offset + total_now : 0);
	events.progress(offset + (taking ? written : 0), whole, state);
	return 0;
}

archive_download::outcome archive_download::judge(util::curl &transfer, CURLcode result)
{
	if (stopped == stop::cancelled)
		throw install_cancelled();
	long status = 0;
	transfer.get_info(CURLINFO_RESPONSE_CODE, &status);
	if (answer_checked && stopped != stop::misfit && stopped != stop::changed && status >= 200 && status < 300) {
		// A retry goes where the redirects led, not through them again.
		char *effective = nullptr;
		transfer.get_info(CURLINFO_EFFECTIVE_URL, &effective);
		resume_address = effective && url != effective ? effective : "";
	}
	if (auto ours = judge_stop(status, result))
		return *ours;
	// Redirects were followed (or refused, as to another protocol): an answer that is neither one nor a
	// success is a refusal.
	if (status >= 400 || (status >= 300 && (result == CURLE_OK || stopped == stop::refused)))
		return judge_refusal(status);
	return judge_transfer(transfer, result);
}

// Where the download stopped the transfer itself, or must begin the file again.
std::optional<archive_download::outcome> archive_download::judge_stop(long status, CURLcode result)
{
	if (stopped == stop::too_large || result == CURLE_FILESIZE_EXCEEDED)
		return outcome::failed(verdict::permanent,
				       install_error("Download failed: the archive is larger than " +
							     std::to_string(limits.archive_bytes) + " bytes.",
						     "ThemeInstaller.Error.ArchiveTooLarge",
						     {megabytes_down(limits.archive_bytes)}),
				       "too large");
	if (stopped == stop::no_room)
		return outcome::failed(verdict::permanent, no_room_error(total - offset, room, file.parent_path()),
				       "no room");
	if (stopped == stop::write_failed)
		return outcome::failed(verdict::permanent, save_failure(file, write_reason), write_reason);
	// The part we have cannot be continued with what the server sends: all of it once more.
	if (stopped == stop::misfit || stopped == stop::changed || status == 416) {
		std::error_code ignored;
		std::filesystem::resize_file(file, 0, ignored);
		total = 0;
		validator.clear();
		first_etag.clear();
		const std::string reason = restart_reason(status);
		return outcome::failed(verdict::restart, download_failure(reason, "ThemeInstaller.Error.NoResume", {}),
				       reason);
	}
	return std::nullopt;
}

// What the server sent is quoted escaped and cut short: it goes into the log.
std::string archive_download::restart_reason(long status) const
{
	if (status == 416)
		return "the server cannot send the rest (HTTP 416)";
	if (stopped == stop::changed)
		return "the server's answer is part of another version of the file (ETag: " +
		       util::escape_server_text(headers.etag) +
		       ", Last-Modified: " + util::escape_server_text(headers.last_modified) + ")";
	return "the server's answer does not continue the download (Content-Range: " +
	       util::escape_server_text(headers.content_range) + ")";
}

archive_download::outcome archive_download::judge_refusal(long status)
{
	// An address that was good for one request only: the original one leads to a fresh one.
	if ((status == 403 || status == 404 || status == 410) && !resume_address.empty() && !tried_original_again) {
		resume_address.clear();
		tried_original_again = true;
		const std::string reason = "the redirected address answered HTTP " + std::to_string(status);
		return outcome::failed(verdict::restart, refusal(status), reason);
	}
	outcome failed = outcome::failed(busy_status(status) ? verdict::retry : verdict::permanent, refusal(status),
					 "HTTP " + std::to_string(status));
	failed.server_busy = busy_status(status);
	failed.retry_after = parse_retry_after(headers.retry_after);
	return failed;
}

// What libcurl's result says: complete, a connection that broke or went quiet, or no connection at all.
archive_download::outcome archive_download::judge_transfer(util::curl &transfer, CURLcode result)
{
	if (result == CURLE_OK) {
		const uint64_t size = file_size();
		if (total == 0 || size == total)
			return {};
		if (size < total)
			return outcome::failed(verdict::retry, transfer_failure(CURLE_PARTIAL_FILE),
					       "the answer ended at " + std::to_string(size) + " of " +
						       std::to_string(total) + " bytes");
		return outcome::failed(verdict::permanent,
				       download_failure("the archive has " + std::to_string(size) + " bytes, not the " +
								std::to_string(total) + " announced",
							"ThemeInstaller.Error.SizeMismatch",
							{shown_number(size), shown_number(total)}),
				       "too long");
	}
	if (result == CURLE_OPERATION_TIMEDOUT) {
		// Until the connection is made (TLS included) the connect limit applies, afterwards the stall limit.
		curl_off_t ready = 0;
		transfer.get_info(CURLINFO_PRETRANSFER_TIME_T, &ready);
		if (ready == 0) {
			const std::string seconds = std::to_string(limits.connect_time.count());
			return outcome::failed(
				received > 0 ? verdict::retry : verdict::permanent,
				install_error("Download failed: no connection within " + seconds + " seconds.",
					      "ThemeInstaller.Error.NoConnection", {seconds}),
				"no connection within " + seconds + " seconds");
		}
		const std::string seconds = std::to_string(limits.stall_time.count());
		return outcome::failed(verdict::retry,
				       install_error("Download failed: no data for " + seconds + " seconds.",
						     "ThemeInstaller.Error.Stalled", {seconds}),
				       "no data for " + seconds + " seconds");
	}
	const std::string reason = curl_easy_strerror(result);
	// A connection that cannot be made at all is no dropped one, unless an earlier attempt got through.
	const bool transient = broken_connection(result) || (no_connection(result) && received > 0);
	return outcome::failed(transient ? verdict::retry : verdict::permanent, transfer_failure(result), reason);
}

// Cancel ends the wait at once; the dialog hears each second of it.
void archive_download::wait_before(int next_attempt, std::chrono::milliseconds wait, bool server_busy)
{
	using clock = std::chrono::steady_clock;
	const auto deadline = clock::now() + wait;
	int shown = -1;
	for (;;) {
		if (events.stop_requested())
			throw install_cancelled();
		const auto left = deadline - clock::now();
		if (left <= clock::duration::zero())
			return;
		const int seconds = static_cast<int>((left + std::chrono::seconds(1) - clock::duration(1)) /
						     std::chrono::seconds(1));
		if (seconds != shown) {
			shown = seconds;
			events.waiting({next_attempt, std::max(1, limits.attempts), seconds, server_busy});
		}
		std::this_thread::sleep_for(std::min<clock::duration>(left, wait_step));
	}
}

} // namespace vexra::theme

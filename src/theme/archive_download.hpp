#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "theme/install_limits.hpp"
#include "util/curl.hpp"

namespace vexra::theme {

// How far a download has come, as download_status reports it. The signal carries the number, so the
// numbers stay as they are.
enum class download_state : int64_t {
	started = 0,  // the transfer is about to begin
	running = 1,  // libcurl has reported once, before it knew a size
	counting = 2, // bytes are arriving; the total may still be unknown (0)
	complete = 3, // the archive is on disk (or a local archive is used)
	failed = 4,
};

// A download waiting to try again: `attempt` of `attempts` comes in `seconds` (rounded up).
struct download_retry {
	int attempt = 0;
	int attempts = 0;
	int seconds = 0;
	// The server asked for patience (408, 429, 5xx) rather than the connection breaking.
	bool server_busy = false;
};

// Fetches one archive into a file over a home connection that may drop: a transient failure (a broken
// or silent connection, a busy server) is tried again after a wait, and each retry asks only for what
// the file does not hold yet. A permanent failure (a refusal, TLS, a full disk, an archive too large)
// ends it at once. Knows nothing of dialogs: it reports through the handlers it is given.
class archive_download {
public:
	struct handlers {
		// Bytes of the whole archive so far and its total (0 while unknown).
		std::function<void(uint64_t now, uint64_t total, download_state state)> progress;
		// Called as a wait begins and each time its seconds count down.
		std::function<void(const download_retry &retry)> waiting;
		// Asked often, also while waiting; true ends the download with install_cancelled.
		std::function<bool()> stop_requested;
	};

	// `https_only`: the address and every redirect must use https. `log_name` names the theme in the log.
	archive_download(std::string url, std::filesystem::path file, bool https_only, install_limits limits,
			 std::string log_name, handlers events);

	// Returns with the whole archive in the file, or throws install_error (with the last reason) or
	// install_cancelled. The file is the caller's to remove either way.
	void run();

	// Archive bytes received over all attempts, those a fresh start threw away included (error pages and
	// answers that did not fit are not counted).
	uint64_t bytes_received() const { return received; }
	int attempts_made() const { return attempt; }

private:
	enum class stop { none, cancelled, refused, too_large, no_room, write_failed, misfit, changed };
	enum class verdict { done, retry, restart, permanent };
	struct outcome;

	outcome fetch();
	CURLcode configure(util::curl &transfer, uint64_t offset) const;
	bool open_file(uint64_t offset);
	void note_write_failure();
	bool accept_answer(util::curl &transfer);
	bool accept_part();
	void take_validator();
	size_t take_bytes(util::curl &transfer, const char *data, size_t bytes);
	int on_progress(uint64_t total, uint64_t now);
	size_t on_header(const char *line, size_t size);
	outcome judge(util::curl &transfer, CURLcode result);
	std::optional<outcome> judge_stop(long status, CURLcode result);
	std::string restart_reason(long status) const;
	outcome judge_refusal(long status);
	outcome judge_transfer(util::curl &transfer, CURLcode result);
	void wait_before(int next_attempt, std::chrono::milliseconds wait, bool server_busy);
	uint64_t file_size() const;

	const std::string url;
	const std::filesystem::path file;
	const bool https_only;
	const install_limits limits;
	const std::string log_name;
	const handlers events;

	// Kept across attempts.
	int attempt = 0;
	uint64_t received = 0;
	uint64_t total = 0; // the archive's size as announced, 0 while unknown
	// What vouches for the file's bytes: the strong ETag (or else the Last-Modified) of the answer the file
	// began with. Without one there is nothing to resume safely, and a retry asks for the whole file.
	std::string validator;
	std::string first_etag;     // that answer's strong ETag, empty when it had none
	std::string resume_address; // where the last redirect led, when a retry goes there
	bool tried_original_again = false;
	download_state state = download_state::started;

	// One attempt's.
	struct answer_headers {
		std::string etag, last_modified, content_range, retry_after;
	} headers;
	std::ofstream out;
	uint64_t offset = 0; // where this answer's bytes go in the file
	uint64_t written = 0;
	bool answer_checked = false;
	stop stopped = stop::none;
	std::string write_reason;
	uint64_t room = 0;
};

} // namespace vexra::theme

#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QThread>

#include <obs.hpp>

#include "theme/install_limits.hpp"
#include "theme/install_paths.hpp"
#include "theme/report_throttle.hpp"
#include "util/curl.hpp"
#include "util/zip.hpp"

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

// Downloads, unpacks and imports one theme, then ends with exactly one of installed, failed (and
// error) or cancelled. Reports only through queued signals: it never touches a widget.
//
// Nothing it does is visible before it is complete: the download goes to a name of its own, the entries
// are unpacked into a staging folder and checked to the last byte, data.json is read and filled in, and
// only then are the files moved into the theme folder and the scene collection added. A failure or a
// cancel before that removes what it wrote and leaves an earlier installation as it was.
class installer_thread : public QThread {
	Q_OBJECT

public:
	// `https_only`: the store is on https, so the download and every redirect must be too.
	installer_thread(std::string url, std::string name, install_paths paths, bool https_only, install_limits limits,
			 QObject *parent);

	// The user's cancel, from any thread. Honoured until the theme's files are moved into place; after
	// that the installation is finished instead, since stopping would leave it half done.
	void cancel();

signals:
	// `state` is a download_state.
	void download_status(uint64_t now_bytes, uint64_t total_bytes, int64_t state);
	void extract_status(uint64_t now_files, uint64_t total_files, uint64_t now_bytes, uint64_t total_bytes);
	void install_status(bool complete);
	void error();
	void switch_collection(QString new_collection);
	void installed(QString collection);
	// `message` says in the user's language what went wrong.
	void failed(QString message);
	void cancelled();

private:
	// What a download knows while it runs.
	struct download_run {
		enum class stop { none, cancelled, too_large, no_room, write_failed };
		std::ofstream file;
		stop stopped = stop::none;
		std::string write_reason;
		uint64_t written = 0;
		uint64_t announced = 0; // the length the server announced, 0 when it did not
		uint64_t room = 0;      // the free space when that was too small
		bool size_checked = false;
		download_state state = download_state::started;
	};

	void run() override;
	void run_download();
	CURLcode configure(util::curl &transfer) const;
	size_t take_bytes(download_run &run, util::curl &transfer, const char *data, size_t bytes);
	int on_progress(download_run &run, uint64_t total, uint64_t now);
	[[noreturn]] void fail_download(const download_run &run, util::curl &transfer, CURLcode result);
	void run_extract();
	void run_install();

	void check_cancel() const;
	bool stop_requested() const;
	void report_download(uint64_t now_bytes, uint64_t total_bytes, download_state state, bool force = false);
	void report_extract(uint64_t now_files, uint64_t total_files, uint64_t now_bytes, uint64_t total_bytes,
			    bool force = false);
	void flush_reports();
	void check_room(uint64_t needed, const std::filesystem::path &where) const;
	OBSDataAutoRelease prepared_collection() const;
	void move_into_place();
	void add_collection(obs_data_t *data);
	void keep_archive();
	void remove_leftovers();
	void wait_until_current(const std::string &collection);

	const std::string url;
	const std::string name;
	const install_paths paths;
	const bool https_only;
	const install_limits limits;

	std::atomic<bool> cancel_requested{false};
	bool wrote_partial = false;
	bool made_staging = false;
	std::vector<util::zip::entry> entries;
	std::string collection;

	report_throttle download_throttle;
	report_throttle extract_throttle;
	struct pending_download {
		uint64_t now, total;
		download_state state;
	};
	struct pending_extract {
		uint64_t now_files, total_files, now_bytes, total_bytes;
	};
	std::optional<pending_download> unsent_download;
	std::optional<pending_extract> unsent_extract;
};

} // namespace vexra::theme

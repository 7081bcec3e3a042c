#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QThread>

#include <obs.hpp>

#include "theme/archive_download.hpp"
#include "theme/install_limits.hpp"
#include "theme/install_paths.hpp"
#include "theme/report_throttle.hpp"
#include "theme/token_scope.hpp"
#include "util/zip.hpp"

namespace vexra::theme {

// Downloads and unpacks one theme and makes its scene collection ready, then ends with exactly one of
// prepared, failed (and error) or cancelled. Reports only through queued signals: it never touches a
// widget nor calls the front-end, which the dialog does on its own thread (collection_import).
//
// Nothing it does is visible before it is complete: the download goes to a name of its own, the entries
// are unpacked into a staging folder and checked to the last byte, data.json is read, and only then does
// the staging folder become the theme's folder, with one rename to a name no earlier theme has. A
// failure or a cancel before that removes what it wrote; an earlier installation is never touched.
class installer_thread : public QThread {
	Q_OBJECT

public:
	// `https_only`: the store is on https, so the download and every redirect must be too. `token` fills
	// the theme's token placeholders where `scope` lets it go.
	installer_thread(std::string url, std::string name, install_paths paths, bool https_only, install_limits limits,
			 std::string token, token_scope scope, QObject *parent);

	// The user's cancel, from any thread. Honoured until the theme's files are moved into place; after
	// that the installation is finished instead, since stopping would leave it half done.
	void cancel();

	// Once prepared was emitted (or the thread ended after preparing): the theme's folder, and its
	// collection with every placeholder filled but the collection's name. Empty before.
	std::filesystem::path theme_folder() const;
	OBSDataAutoRelease prepared_collection_data() const;
signals:
	// `state` is a download_state.
	void download_status(uint64_t now_bytes, uint64_t total_bytes, int64_t state);
	// The download broke off and goes on in `seconds`, with attempt `attempt` of `attempts`.
	void download_waiting(int attempt, int attempts, int seconds, bool server_busy);
	void extract_status(uint64_t now_files, uint64_t total_files, uint64_t now_bytes, uint64_t total_bytes);
	void install_status(bool complete);
	void error();
	// The theme is in its folder; its collection waits to be imported.
	void prepared();
	// `message` says in the user's language what went wrong.
	void failed(QString message);
	void cancelled();

private:
	void run() override;
	void run_download();
	void run_extract();
	void run_prepare();

	void check_cancel() const;
	bool stop_requested() const;
	void report_download(uint64_t now_bytes, uint64_t total_bytes, download_state state, bool force = false);
	void report_extract(uint64_t now_files, uint64_t total_files, uint64_t now_bytes, uint64_t total_bytes,
			    bool force = false);
	void flush_reports();
	void check_room(uint64_t needed, const std::filesystem::path &where) const;
	OBSDataAutoRelease read_collection() const;
	std::filesystem::path move_into_place();
	void keep_archive();
	void remove_leftovers();

	const std::string url;
	const std::string name;
	const install_paths paths;
	const bool https_only;
	const install_limits limits;
	const std::string token;
	const token_scope scope;

	std::atomic<bool> cancel_requested{false};
	bool wrote_partial = false;
	bool made_staging = false;
	std::vector<util::zip::entry> entries;
	// Written by the thread before is_prepared is set, read by others only after.
	std::filesystem::path moved_folder;
	OBSDataAutoRelease collection_data;
	std::atomic<bool> is_prepared{false};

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

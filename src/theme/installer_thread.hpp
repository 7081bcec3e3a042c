#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <QString>
#include <QThread>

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

// Downloads, unpacks and imports one theme, then ends. Reports only through queued signals:
// it never touches a widget.
class installer_thread : public QThread {
	Q_OBJECT

public:
	installer_thread(std::string url, std::string name, std::filesystem::path archive_path,
			 std::filesystem::path theme_path, QObject *parent);

signals:
	// `state` is a download_state.
	void download_status(uint64_t now_bytes, uint64_t total_bytes, int64_t state);
	void extract_status(uint64_t now_files, uint64_t total_files, uint64_t now_bytes, uint64_t total_bytes);
	void install_status(bool complete);
	void error();
	void switch_collection(QString new_collection);

private:
	void run() override;
	void run_download();
	void run_extract();
	void run_install();

	void report_download(uint64_t now_bytes, uint64_t total_bytes, download_state state);
	void wait_until_current(const std::string &collection);

	const std::string url;
	const std::string name;
	const std::filesystem::path archive_path;
	const std::filesystem::path theme_path;
};

} // namespace vexra::theme

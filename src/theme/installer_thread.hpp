#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <QString>
#include <QThread>

namespace vexra::theme {

// Downloads, unpacks and imports one theme, then ends. Reports only through queued signals:
// it never touches a widget.
class installer_thread : public QThread {
	Q_OBJECT

public:
	installer_thread(std::string url, std::string name, std::filesystem::path archive_path,
			 std::filesystem::path theme_path, QObject *parent);

signals:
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

	void wait_until_current(const std::string &collection);

	const std::string url;
	const std::string name;
	const std::filesystem::path archive_path;
	const std::filesystem::path theme_path;
};

} // namespace vexra::theme

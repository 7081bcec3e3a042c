#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include <QDialog>
#include <QString>
#include <QUrl>

namespace Ui {
class ThemeDownload;
}

namespace vexra::theme {
class installer_thread;
} // namespace vexra::theme

namespace vexra::frontend::dialogs {

// The dialog that installs one theme: it shows the theme's name, a status word and one progress bar
// across download, extraction and import, and switches scene collections when its worker asks.
// It opens itself over the OBS main window and stays open afterwards.
class installer : public QDialog {
	Q_OBJECT

public:
	// Throws the file-system error when the download or theme folder cannot be made.
	installer(QUrl download_url, QString name, QString hash);
	~installer() override;

signals:
	void error();

private slots:
	void handle_download_status(uint64_t now_bytes, uint64_t total_bytes, int64_t state);
	void handle_extract_status(uint64_t now_files, uint64_t total_files, uint64_t now_bytes, uint64_t total_bytes);
	void handle_install_status(bool complete);
	void handle_switch_collection(QString new_collection);

private:
	void make_paths();
	void update_progress(double fraction, bool downloading, bool extracting, bool installing);

	std::unique_ptr<Ui::ThemeDownload> _ui;
	theme::installer_thread *worker = nullptr;
	QUrl download_url;
	QString hash;
	QString name;
	std::filesystem::path archive_path;
	std::filesystem::path theme_path;
};

} // namespace vexra::frontend::dialogs

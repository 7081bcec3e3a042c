#pragma once

#include <cstdint>
#include <memory>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "theme/install_limits.hpp"
#include "theme/install_paths.hpp"
#include "theme/token_scope.hpp"

class QMessageBox;

namespace Ui {
class ThemeDownload;
}

namespace vexra::theme {
class collection_import;
class installer_thread;
class theme_workers;
} // namespace vexra::theme

namespace vexra::frontend::dialogs {

// The dialog that installs one theme: it shows the theme's name, a status word and one progress bar
// across download, extraction and import, and switches scene collections when its worker asks.
// It opens itself over the OBS main window. While the worker runs it offers Cancel (its close control
// asks the same question); at the end it says how the installation ended and offers Close, which
// closes and deletes it.
class installer : public QDialog {
	Q_OBJECT

public:
	// `workers` removes the theme's folder when the installation does not end; `limits` are the product's
	// own, only tests pass shorter ones.
	installer(QUrl download_url, QString name, QString hash, theme::theme_workers &workers,
		  theme::install_limits limits = {});
	~installer() override;

	// Whether its installation is still under way.
	bool running() const;
	// Shows it above the main window and gives it the focus.
	void bring_to_front();
	// OBS is closing: stops the installation, waits a moment for the worker to clean up and end, and
	// takes back a theme whose collection was not written yet.
	void stop_for_exit();

public slots:
	// The close control, Escape and the buttons: asks before cancelling a running installation.
	void reject() override;

signals:
	void error();

private slots:
	void handle_download_status(uint64_t now_bytes, uint64_t total_bytes, int64_t state);
	void handle_download_waiting(int attempt, int attempts, int seconds, bool server_busy);
	void handle_extract_status(uint64_t now_files, uint64_t total_files, uint64_t now_bytes, uint64_t total_bytes);
	void handle_install_status(bool complete);
	void handle_prepared();
	void handle_installed(QString collection);
	void handle_failed(QString message);
	void handle_cancelled();
	void remove_theme_folder();

private:
	void make_paths();
	void start_worker(const theme::install_limits &limits);
	void ask_to_cancel();
	void cancel();
	void show_ending(const char *state_key, const QString &message, bool complete);
	void update_progress(double fraction, bool downloading, bool extracting, bool installing);

	std::unique_ptr<Ui::ThemeDownload> _ui;
	theme::theme_workers &_workers;
	theme::installer_thread *worker = nullptr;
	QPointer<theme::collection_import> _import;
	bool _ended = false;
	QPointer<QMessageBox> _question;
	bool _cancelling = false;
	bool _importing = false;
	QUrl download_url;
	QString hash;
	QString name;
	std::string token;
	// Where the token may go: the service's domain and port, read here rather than by the worker.
	theme::token_scope scope;
	theme::install_paths paths;
};

} // namespace vexra::frontend::dialogs

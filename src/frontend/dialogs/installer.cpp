#include "frontend/dialogs/installer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QMetaType>
#include <QProgressBar>
#include <QPushButton>

#include <obs-frontend-api.h>
#include <obs-module.h>

#include "frontend/main_window.hpp"
#include "frontend/obs_words.hpp"
#include "frontend/store_origin.hpp"
#include "log.hpp"
#include "platform/loaded_library.hpp"
#include "service/machine_token.hpp"
#include "theme/collection_import.hpp"
#include "theme/install_error.hpp"
#include "theme/installer_thread.hpp"
#include "theme/theme_workers.hpp"
#include "ui_theme_download.h"
#include "util/log_escape.hpp"

namespace vexra::frontend::dialogs {
namespace {
constexpr size_t title_limit = 2047;
// A worker stops within about a second of being asked: it never waits for the front-end.
constexpr unsigned long exit_wait_ms = 5000;

QString text(const char *key)
{
	return QString::fromUtf8(obs_module_text(key));
}

// The title text comes from a translation file: only its first "%s" is filled (and "%%" read as "%"),
// so a stray conversion in a translation cannot read arguments that are not there.
QString window_title(const char *format, const std::string &name)
{
	std::string title;
	bool filled = false;
	for (const char *c = format; *c; ++c) {
		if (c[0] == '%' && c[1] == '%') {
			title += '%';
			++c;
		} else if (!filled && c[0] == '%' && c[1] == 's') {
			title += name;
			filled = true;
			++c;
		} else {
			title += *c;
		}
	}
	if (title.size() > title_limit) {
		size_t cut = title_limit;
		while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
			--cut;
		title.resize(cut);
	}
	return QString::fromStdString(title);
}
} // namespace

installer::installer(QUrl download_url_, QString name_, QString hash_, theme::theme_workers &workers,
		     theme::install_limits limits)
	: QDialog(main_window()),
	  _ui(std::make_unique<Ui::ThemeDownload>()),
	  _workers(workers),
	  download_url(std::move(download_url_)),
	  hash(std::move(hash_)),
	  name(std::move(name_))
{
	qRegisterMetaType<uint64_t>("uint64_t");
	qRegisterMetaType<int64_t>("int64_t");

	_ui->setupUi(this);
	setModal(true);
	_ui->buttonBox->button(QDialogButtonBox::Abort)->setText(text("ThemeInstaller.Cancel"));

	// A folder that cannot be used ends the installation before it starts, and the dialog says why.
	QString failure;
	try {
		make_paths();
	} catch (const theme::install_error &error) {
		failure = QString::fromStdString(error.user_text());
		VEXRA_LOG(LOG_ERROR, "Installation of Theme '%s' failed due to error: %s",
			  util::escape_for_log(name.toStdString()).c_str(), util::escape_for_log(error.what()).c_str());
	} catch (const std::exception &error) {
		failure = QString::fromStdString(
			theme::install_error::format("ThemeInstaller.Error.Other", {error.what()}));
		VEXRA_LOG(LOG_ERROR, "Installation of Theme '%s' failed due to error: %s",
			  util::escape_for_log(name.toStdString()).c_str(), util::escape_for_log(error.what()).c_str());
	}

	std::string theme_name = name.toStdString();
	setWindowTitle(window_title(obs_module_text("ThemeInstaller.Title"), theme_name));
	_ui->themeName->setText(name);
	show();

	if (failure.isNull()) {
		start_worker(limits);
	} else {
		show_ending("ThemeInstaller.State.Failed", failure, false);
		// Queued, so that whoever made the dialog has connected to it by then.
		QMetaObject::invokeMethod(this, &installer::error, Qt::QueuedConnection);
	}
}

// The worker is our child. Should the dialog go while it still works (OBS closing), the worker is told
// to stop at its next step and deletes itself when it has.
installer::~installer()
{
	if (worker && worker->isRunning()) {
		worker->requestInterruption();
		worker->setParent(nullptr);
		connect(worker, &QThread::finished, worker, &QObject::deleteLater);
		if (worker->isFinished())
			worker->deleteLater();
	}
}

void installer::make_paths()
{
	const std::string requested = name.toStdString();
	// Here, on the user-interface thread: the worker never reads the settings. The stored token, which the
	// module has from its load: this thread never waits for the service.
	token = service::stored_machine_token();
	if (token.empty())
		throw std::runtime_error("No machine token is stored.");
	scope = theme::token_scope::current();
	paths = theme::plan_install_paths(requested, hash.toStdString());
	if (paths.name != requested) // the local theme's own name
		name = QString::fromStdString(paths.name);
}

void installer::start_worker(const theme::install_limits &limits)
{
	// libcurl takes an address only as it travels: escaped, without the fragment the page keeps for itself.
	worker = new theme::installer_thread(
		download_url.toString(QUrl::FullyEncoded | QUrl::RemoveFragment).toStdString(), name.toStdString(),
		paths, store_origin::current().secure(), limits, token, scope, this);
	connect(worker, &theme::installer_thread::download_status, this, &installer::handle_download_status,
		Qt::QueuedConnection);
	connect(worker, &theme::installer_thread::download_waiting, this, &installer::handle_download_waiting,
		Qt::QueuedConnection);
	connect(worker, &theme::installer_thread::extract_status, this, &installer::handle_extract_status,
		Qt::QueuedConnection);
	connect(worker, &theme::installer_thread::install_status, this, &installer::handle_install_status,
		Qt::QueuedConnection);
	connect(worker, &theme::installer_thread::prepared, this, &installer::handle_prepared, Qt::QueuedConnection);
	connect(worker, &theme::installer_thread::failed, this, &installer::handle_failed, Qt::QueuedConnection);
	connect(worker, &theme::installer_thread::cancelled, this, &installer::handle_cancelled, Qt::QueuedConnection);
	worker->start(QThread::InheritPriority);
}

// Until the dialog says how it ended: a prepared theme still waits for its collection.
bool installer::running() const
{
	return worker && !_ended;
}

// No thread of ours may run on once the module is gone, and a stopped worker removes its partial
// download and staging folder itself. A theme that is in its folder but in no written collection goes too.
void installer::stop_for_exit()
{
	if (!running())
		return;
	_ended = true;
	worker->requestInterruption();
	// A worker still inside libcurl or the file system must not lose its code under it.
	if (!worker->wait(exit_wait_ms))
		VEXRA_LOG(LOG_WARNING, "Installation of Theme '%s' did not stop before OBS closed; the plug-in %s.",
			  util::escape_for_log(name.toStdString()).c_str(),
			  platform::keep_this_library_loaded() ? "stays loaded until OBS ends"
							       : "cannot be kept loaded");
	if (_import) {
		_import->abandon();
		return;
	}
	remove_theme_folder();
}

// Out of the themes folder at once, deleted on a worker: a large theme would hold OBS's window up, and at
// exit what is left waits for the next start.
void installer::remove_theme_folder()
{
	if (const auto folder = worker ? worker->theme_folder() : std::filesystem::path(); !folder.empty())
		_workers.remove_theme_folder(folder);
}

void installer::bring_to_front()
{
	show();
	raise();
	activateWindow();
	if (_question)
		_question->raise();
}

void installer::reject()
{
	if (!running()) {
		QDialog::reject();
		deleteLater();
		return;
	}
	// Once the theme's files are in place the rest takes a moment and cannot be taken back.
	if (!_cancelling && !_importing)
		ask_to_cancel();
}

void installer::ask_to_cancel()
{
	if (_question) {
		_question->raise();
		return;
	}
	QString question = text("ThemeInstaller.ConfirmCancel");
	question.replace("%1", name);
	_question = new QMessageBox(QMessageBox::Question, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
				    this);
	_question->setObjectName("confirmCancel");
	_question->setAttribute(Qt::WA_DeleteOnClose);
	_question->setDefaultButton(QMessageBox::No);
	obs_words::use_for_buttons(_question);
	connect(_question, &QMessageBox::buttonClicked, this, [this](QAbstractButton *button) {
		if (_question && _question->standardButton(button) == QMessageBox::Yes)
			cancel();
	});
	_question->open();
}

void installer::cancel()
{
	if (!running() || _cancelling || _importing)
		return;
	_cancelling = true;
	worker->cancel();
	_ui->status->setText(text("ThemeInstaller.State.Cancelling"));
	_ui->buttonBox->setEnabled(false);
}

void installer::show_ending(const char *state_key, const QString &message, bool complete)
{
	if (_question)
		_question->close();
	if (complete)
		update_progress(1, false, false, true);
	else
		_ui->progressBar->hide();
	_ui->status->setText(text(state_key));
	_ui->themeName->setWordWrap(true);
	_ui->themeName->setText(message);
	_ui->buttonBox->setStandardButtons(QDialogButtonBox::Close);
	_ui->buttonBox->button(QDialogButtonBox::Close)->setText(text("ThemeInstaller.Close"));
	_ui->buttonBox->setEnabled(true);
	_ui->buttonBox->show();
}

void installer::update_progress(double fraction, bool downloading, bool extracting, bool installing)
{
	const char *state = "ThemeInstaller.State.Waiting";
	double position = std::numeric_limits<double>::quiet_NaN();
	if (downloading) {
		state = "ThemeInstaller.State.Download";
		position = fraction / 3.0;
	} else if (extracting) {
		state = "ThemeInstaller.State.Extract";
		position = fraction / 3.0 + 1.0 / 3.0;
	} else if (installing) {
		state = "ThemeInstaller.State.Install";
		position = fraction / 3.0 + 2.0 / 3.0;
	}
	// While a cancel winds down, the status says so instead of the step.
	if (!_cancelling)
		_ui->status->setText(text(state));

	QProgressBar *bar = _ui->progressBar;
	// No finite position (nothing known yet, or a size of 0): the busy indicator.
	if (!std::isfinite(position)) {
		bar->setRange(0, 0);
		bar->setValue(0);
		bar->setTextVisible(false);
		return;
	}
	// The bar spans all 32 bits so that large archives still move it smoothly.
	position = std::clamp(position, 0.0, 1.0);
	bar->setRange(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
	int64_t scaled = static_cast<int64_t>(position * 4294967295.0) - INT64_C(2147483648);
	bar->setValue(static_cast<int32_t>(scaled));
	bar->setTextVisible(true);
}

void installer::handle_download_status(uint64_t now_bytes, uint64_t total_bytes, int64_t state)
{
	std::string theme_name = util::escape_for_log(name.toStdString());
	switch (static_cast<theme::download_state>(state)) {
	case theme::download_state::started:
	case theme::download_state::running:
		VEXRA_LOG(LOG_DEBUG, "Starting download of Theme '%s'...", theme_name.c_str());
		update_progress(0, false, false, false);
		break;
	case theme::download_state::counting:
		VEXRA_LOG(LOG_DEBUG, "Download of Theme '%s' at %llu/%llu...", theme_name.c_str(),
			  static_cast<unsigned long long>(now_bytes), static_cast<unsigned long long>(total_bytes));
		// An unknown length (total 0) has no fraction: update_progress draws the busy indicator.
		update_progress(total_bytes == 0 ? std::numeric_limits<double>::quiet_NaN()
						 : static_cast<double>(now_bytes) / static_cast<double>(total_bytes),
				true, false, false);
		break;
	case theme::download_state::complete:
		VEXRA_LOG(LOG_DEBUG, "Download of Theme '%s' complete.", theme_name.c_str());
		update_progress(1, true, false, false);
		break;
	case theme::download_state::failed:
		// The reason follows with the worker's failed signal, which ends the dialog.
		VEXRA_LOG(LOG_DEBUG, "Download of Theme '%s' failed.", theme_name.c_str());
		break;
	default:
		break;
	}
}

// The bar stays where the download broke off; only the status says that it waits, and for how long.
void installer::handle_download_waiting(int attempt, int attempts, int seconds, bool server_busy)
{
	if (_cancelling || _ended)
		return;
	_ui->status->setText(QString::fromStdString(theme::install_error::format(
		server_busy ? "ThemeInstaller.State.Retrying" : "ThemeInstaller.State.Resuming",
		{std::to_string(seconds), std::to_string(attempt), std::to_string(attempts)})));
	// The sentence is longer than a status word: the dialog widens for it, as far as it may.
	if (const int wanted = sizeHint().width(); wanted > width())
		resize(std::min(wanted, maximumWidth()), height());
}

void installer::handle_extract_status(uint64_t now_files, uint64_t total_files, uint64_t now_bytes,
				      uint64_t total_bytes)
{
	double fraction =
		(static_cast<double>(now_bytes) / static_cast<double>(total_bytes) + static_cast<double>(now_files)) /
		static_cast<double>(total_files);
	update_progress(fraction, false, true, false);
}

// From here on the installation finishes rather than stops, so there is nothing left to cancel.
void installer::handle_install_status(bool complete)
{
	_importing = true;
	if (_question)
		_question->close();
	_ui->buttonBox->setEnabled(false);
	update_progress(complete ? 1 : 0, false, false, true);
}

// The front-end's part, here on its own thread.
void installer::handle_prepared()
{
	if (_ended || _import)
		return;
	_import = new theme::collection_import(worker->prepared_collection_data(), name.toStdString(),
					       worker->theme_folder(), this);
	connect(_import, &theme::collection_import::imported, this, &installer::handle_installed);
	connect(_import, &theme::collection_import::failed, this, &installer::handle_failed);
	connect(_import, &theme::collection_import::theme_unused, this, &installer::remove_theme_folder);
	_import->start();
}

void installer::handle_installed(QString collection)
{
	_ended = true;
	QString message = text("ThemeInstaller.Result.Installed");
	message.replace("%1", collection);
	show_ending("ThemeInstaller.State.Installed", message, true);
}

void installer::handle_failed(QString message)
{
	_ended = true;
	show_ending("ThemeInstaller.State.Failed", message, false);
	emit error();
}

void installer::handle_cancelled()
{
	_ended = true;
	show_ending("ThemeInstaller.State.Cancelled", text("ThemeInstaller.Result.Cancelled"), false);
}

} // namespace vexra::frontend::dialogs

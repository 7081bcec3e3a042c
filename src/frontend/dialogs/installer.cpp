#include "frontend/dialogs/installer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <QDialogButtonBox>
#include <QMetaType>
#include <QProgressBar>

#include <obs-frontend-api.h>
#include <obs-module.h>

#include "frontend/main_window.hpp"
#include "log.hpp"
#include "theme/install_paths.hpp"
#include "theme/installer_thread.hpp"
#include "ui_theme_download.h"

namespace vexra::frontend::dialogs {
namespace {
constexpr size_t title_limit = 2047;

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

installer::installer(QUrl download_url_, QString name_, QString hash_)
	: QDialog(main_window()),
	  _ui(std::make_unique<Ui::ThemeDownload>()),
	  download_url(std::move(download_url_)),
	  hash(std::move(hash_)),
	  name(std::move(name_))
{
	qRegisterMetaType<uint64_t>("uint64_t");
	qRegisterMetaType<int64_t>("int64_t");

	make_paths();

	_ui->setupUi(this);
	setModal(true);
	_ui->buttonBox->hide();
	show();

	std::string theme_name = name.toStdString();
	setWindowTitle(window_title(obs_module_text("ThemeInstaller.Title"), theme_name));
	_ui->themeName->setText(name);

	worker = new theme::installer_thread(download_url.toString().toStdString(), theme_name, archive_path,
					     theme_path, this);
	connect(worker, &theme::installer_thread::download_status, this, &installer::handle_download_status,
		Qt::QueuedConnection);
	connect(worker, &theme::installer_thread::extract_status, this, &installer::handle_extract_status,
		Qt::QueuedConnection);
	connect(worker, &theme::installer_thread::install_status, this, &installer::handle_install_status,
		Qt::QueuedConnection);
	connect(worker, &theme::installer_thread::switch_collection, this, &installer::handle_switch_collection,
		Qt::QueuedConnection);
	worker->start(QThread::InheritPriority);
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
	theme::install_paths paths = theme::plan_install_paths(requested, hash.toStdString());
	if (paths.name != requested) // the local theme's own name
		name = QString::fromStdString(paths.name);
	archive_path = std::move(paths.archive);
	theme_path = std::move(paths.folder);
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
	_ui->status->setText(QString::fromUtf8(obs_module_text(state)));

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
	std::string theme_name = name.toStdString();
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
		VEXRA_LOG(LOG_DEBUG, "Download of Theme '%s' failed.", theme_name.c_str());
		update_progress(std::numeric_limits<double>::quiet_NaN(), true, false, false);
		emit error();
		break;
	default:
		break;
	}
}

void installer::handle_extract_status(uint64_t now_files, uint64_t total_files, uint64_t now_bytes,
				      uint64_t total_bytes)
{
	double fraction =
		(static_cast<double>(now_bytes) / static_cast<double>(total_bytes) + static_cast<double>(now_files)) /
		static_cast<double>(total_files);
	update_progress(fraction, false, true, false);
}

void installer::handle_install_status(bool complete)
{
	update_progress(complete ? 1 : 0, false, false, true);
}

void installer::handle_switch_collection(QString new_collection)
{
	obs_frontend_set_current_scene_collection(new_collection.toStdString().c_str());
}

} // namespace vexra::frontend::dialogs

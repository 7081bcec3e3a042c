#include "frontend/dialogs/updater.hpp"

#include <exception>
#include <stdexcept>
#include <system_error>

#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <obs-frontend-api.h>

#include "build_settings.hpp"
#include "log.hpp"
#include "service/endpoints.hpp"
#include "util/curl.hpp"

namespace vexra::frontend::dialogs {
namespace {
constexpr long timeout_seconds = 10;

QString short_version(const service::version_info &version)
{
	return QString("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}

bool is_release_entry(const nlohmann::json &entry)
{
	return entry.is_object() && entry.contains("prerelease") && entry.contains("tag_name");
}
} // namespace

updater::updater(QWidget *parent) : QDialog(parent)
{
	setupUi(this);
	// Closing only hides the dialog: later checks show the same one again.
	setAttribute(Qt::WA_DeleteOnClose, false);
	service::version_info::register_meta_type();

	connect(this, &updater::update_available, this, &updater::on_update_available, Qt::QueuedConnection);
	connect(this, &updater::check_completed, this, &updater::on_check_complete);
	connect(cancel, &QPushButton::clicked, this, &updater::on_update_decline);
	connect(ok, &QPushButton::clicked, this, &updater::on_update_accept);
}

updater::~updater()
{
	// Waits for a running check; its queued reports die with this object.
	if (_worker.joinable())
		_worker.join();
}

void updater::check()
{
	std::lock_guard guard(_lock);
	if (_checking)
		return;
	if (_worker.joinable())
		_worker.join();
	_checking = true;
	try {
		_worker = std::thread(&updater::check_main, this);
	} catch (const std::system_error &failure) {
		// No thread to be had: this check is dropped, and the next one may try again.
		_checking = false;
		VEXRA_LOG(LOG_WARNING, "Could not start the update check: %s", failure.what());
	}
}

// The thread body: every failure ends here as an `error`, and every check ends with `check_completed`,
// so the next check can start. Nothing leaves it: an exception escaping a std::thread ends OBS.
void updater::check_main()
{
	try {
		try {
			offer_newer_releases(fetch_releases());
		} catch (const std::exception &failure) {
			emit error(QString::fromUtf8(failure.what()));
		} catch (...) {
			emit error(QStringLiteral("An unknown error occurred."));
		}
		emit check_completed();
	} catch (...) {
		// Only running out of memory gets here; there is nobody left to tell.
	}
}

std::string updater::fetch_releases()
{
	std::string body;
	vexra::util::curl transfer;
	transfer.set_option(CURLOPT_HTTPGET, 1L);
	transfer.set_option(CURLOPT_POST, 0L);
	transfer.set_option(CURLOPT_URL, vexra::service::api_url("obs/releases"));
	transfer.set_option(CURLOPT_TIMEOUT, timeout_seconds);
	// A time limit must not be enforced with signals on a worker thread (synchronous resolver builds).
	transfer.set_option(CURLOPT_NOSIGNAL, 1L);
	transfer.set_write_callback([&body](void *data, size_t size, size_t count) {
		body.append(static_cast<const char *>(data), size * count);
		return size * count;
	});

	CURLcode result = transfer.perform();
	if (result != CURLE_OK)
		throw std::runtime_error(std::string("Failed to query server for updates: ") +
					 curl_easy_strerror(result));

	long status = 0;
	transfer.get_info(CURLINFO_RESPONSE_CODE, &status);
	if (status != 200)
		throw std::runtime_error("Server responded with code " + std::to_string(status) + ".");
	return body;
}

void updater::offer_newer_releases(const std::string &releases)
{
	const service::version_info running;
	const auto list = nlohmann::json::parse(releases);
	if (!list.is_array())
		throw std::runtime_error("JSON response is malformed.");

	for (const auto &entry : list) {
		if (!is_release_entry(entry))
			throw std::runtime_error("JSON response is malformed.");
		if (entry.at("prerelease").get<bool>())
			continue;
		const service::version_info release(entry.at("tag_name").get<std::string>());
		if (release > running)
			emit update_available(release);
	}
}

void updater::on_update_available(vexra::service::version_info info)
{
	currentVersion->setText(short_version(service::version_info()));
	latestVersion->setText(short_version(info));
	setModal(true);
	show();
}

void updater::on_check_complete()
{
	std::lock_guard guard(_lock);
	_checking = false;
}

void updater::on_update_decline()
{
	close();
	setModal(false);
}

// The user goes to the download page and OBS closes, so that the new version can be installed.
void updater::on_update_accept()
{
	close();
	setModal(false);

	const QString page = QString("https://%1/download-plugin").arg(vexra::build::production_domain);
	QDesktopServices::openUrl(QUrl(page, QUrl::TolerantMode));

	if (auto *main_window = static_cast<QWidget *>(obs_frontend_get_main_window()))
		main_window->close();
}

} // namespace vexra::frontend::dialogs

#include "theme/installer_thread.hpp"

#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <obs-frontend-api.h>
#include <obs.hpp>
#include <util/util.hpp>

#include "configuration.hpp"
#include "log.hpp"
#include "theme/scene_import.hpp"
#include "util/curl.hpp"
#include "util/utf8.hpp"
#include "util/zip.hpp"

namespace vexra::theme {
namespace {
// A switch of scene collections is a moment's work for the front-end; one that has not happened by
// then never will, and the installation gives up instead of waiting for ever.
constexpr auto switch_poll = std::chrono::milliseconds(100);
constexpr auto switch_limit = std::chrono::seconds(30);

constexpr long redirect_limit = 10;

std::set<std::string> scene_collection_names()
{
	std::set<std::string> names;
	BPtr<char *> list = obs_frontend_get_scene_collections();
	for (char **name = list; name && *name; ++name)
		names.insert(*name);
	return names;
}

std::string current_scene_collection()
{
	BPtr<char> current = obs_frontend_get_current_scene_collection();
	return current ? current.Get() : "";
}

// The address comes from a web page: it may name a web server, and nothing else (no local files, no
// other protocols), and neither may a redirect.
CURLcode allow_web_only(util::curl &transfer)
{
#if LIBCURL_VERSION_NUM >= 0x075500
	CURLcode result = transfer.set_option(CURLOPT_PROTOCOLS_STR, "http,https");
	if (result == CURLE_OK)
		result = transfer.set_option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
	CURLcode result = transfer.set_option(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
	if (result == CURLE_OK)
		result = transfer.set_option(CURLOPT_REDIR_PROTOCOLS,
					     static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
	return result;
}
} // namespace

installer_thread::installer_thread(std::string url_, std::string name_, std::filesystem::path archive_path_,
				   std::filesystem::path theme_path_, QObject *parent)
	: QThread(parent),
	  url(std::move(url_)),
	  name(std::move(name_)),
	  archive_path(std::move(archive_path_)),
	  theme_path(std::move(theme_path_))
{
}

void installer_thread::run()
{
	try {
		run_download();
		run_extract();
		run_install();
	} catch (const std::exception &failure) {
		VEXRA_LOG(LOG_ERROR, "Installation of Theme '%s' failed due to error: %s", name.c_str(),
			  failure.what());
		emit error();
	} catch (...) {
		emit error();
	}
}

void installer_thread::run_download()
{
	if (local_theme_enabled()) {
		report_download(0, 0, download_state::complete);
		return;
	}
	report_download(0, 0, download_state::started);

	std::ofstream file(archive_path, std::ios::binary | std::ios::trunc);
	if (!file) {
		report_download(0, 0, download_state::failed);
		throw std::runtime_error("Unable to write the theme archive '" + util::utf8(archive_path) + "'.");
	}

	util::curl transfer;
	CURLcode result = allow_web_only(transfer);
	if (result == CURLE_OK) {
		transfer.set_option(CURLOPT_HTTPGET, 1L);
		transfer.set_option(CURLOPT_URL, url);
		// Stores that hand out archives through a redirect still work; an error page is no archive.
		transfer.set_option(CURLOPT_FOLLOWLOCATION, 1L);
		transfer.set_option(CURLOPT_MAXREDIRS, redirect_limit);
		transfer.set_option(CURLOPT_FAILONERROR, 1L);

		// A full disk ends the transfer instead of leaving a short archive behind.
		transfer.set_write_callback([&file](void *data, size_t size, size_t count) -> size_t {
			file.write(static_cast<const char *>(data), static_cast<std::streamsize>(size * count));
			return file ? size * count : 0;
		});
		download_state state = download_state::started;
		transfer.set_xferinfo_callback([this, &state](uint64_t total, uint64_t now, uint64_t, uint64_t) {
			if (state == download_state::started)
				state = download_state::running;
			else if (state == download_state::running && (total != 0 || now != 0))
				state = download_state::counting;
			report_download(now, total, state);
			return isInterruptionRequested() ? 1 : 0;
		});
		result = transfer.perform();
	}
	file.close();
	if (result == CURLE_OK && !file)
		result = CURLE_WRITE_ERROR;
	if (result != CURLE_OK) {
		long status = 0;
		transfer.get_info(CURLINFO_RESPONSE_CODE, &status);
		report_download(0, 0, download_state::failed);
		std::string reason = curl_easy_strerror(result);
		if (status >= 400)
			reason += " (HTTP " + std::to_string(status) + ")";
		throw std::runtime_error("Download failed: " + reason + ".");
	}
	report_download(0, 0, download_state::complete);
}

void installer_thread::report_download(uint64_t now_bytes, uint64_t total_bytes, download_state state)
{
	emit download_status(now_bytes, total_bytes, static_cast<int64_t>(state));
}

void installer_thread::run_extract()
{
	util::zip archive(archive_path, theme_path);
	const uint64_t count = archive.file_count();
	for (uint64_t index = 0; index < count; ++index) {
		if (isInterruptionRequested())
			throw std::runtime_error("Installation cancelled.");
		archive.extract_file(static_cast<size_t>(index), [this, index, count](size_t total, size_t done) {
			emit extract_status(index, count, done, total);
		});
	}
}

void installer_thread::wait_until_current(const std::string &collection)
{
	auto deadline = std::chrono::steady_clock::now() + switch_limit;
	while (current_scene_collection() != collection) {
		if (isInterruptionRequested())
			throw std::runtime_error("Installation cancelled.");
		if (std::chrono::steady_clock::now() >= deadline)
			throw std::runtime_error(
				"Failed to install theme, OBS did not switch to the scene collection '" + collection +
				"' in time.");
		std::this_thread::sleep_for(switch_poll);
	}
}

void installer_thread::run_install()
{
	// The module's configuration folder lies two levels below OBS's own, and OBS keeps its scene
	// collections in "basic/scenes" there.
	std::filesystem::path scenes =
		std::filesystem::absolute(theme_path / ".." / ".." / ".." / ".." / "basic" / "scenes")
			.lexically_normal();

	emit install_status(false);

	const std::string collection = unique_collection_name(scene_collection_names(), name);
	const std::filesystem::path planned_file = unique_collection_file(scenes, file_safe_name(collection));

	std::error_code error;
	const auto data_file = theme_path / "data.json";
	bool have_data = std::filesystem::exists(data_file, error);
	if (error && error != std::errc::no_such_file_or_directory)
		throw std::filesystem::filesystem_error("exists", data_file, error);
	if (!have_data)
		throw std::runtime_error("Unable to install, missing data.json file.");

	OBSDataAutoRelease data = obs_data_create_from_json_file(util::utf8(data_file).c_str());
	if (!data)
		throw std::runtime_error("Failed to install theme, data.json may be corrupted.");
	rewrite_collection(data, collection, theme_folder_text(theme_path));

	const std::string previous = current_scene_collection();
	const auto known_files = collection_files(scenes);
	if (!obs_frontend_add_scene_collection(collection.c_str()))
		throw std::runtime_error("Failed to install theme, OBS did not create the scene collection '" +
					 collection + "'.");
	// The file the front-end chose for the new collection is the one it loads the collection from.
	std::filesystem::path collection_file = new_collection_file(scenes, collection, known_files);
	if (collection_file.empty())
		collection_file = planned_file;

	// The collection is written while it is not current, so the front-end cannot overwrite it.
	emit switch_collection(QString::fromStdString(previous));
	wait_until_current(previous);
	if (!obs_data_save_json_safe(data, util::utf8(collection_file).c_str(), ".tmp", ".bk"))
		throw std::runtime_error("Failed to install theme, unable to write output file.");
	emit switch_collection(QString::fromStdString(collection));
	wait_until_current(collection);

	emit install_status(true);
	obs_frontend_save();
}

} // namespace vexra::theme

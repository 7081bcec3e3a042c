#include "theme/installer_thread.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <obs-frontend-api.h>
#include <obs.hpp>
#include <util/util.hpp>

#include "log.hpp"
#include "theme/install_cancelled.hpp"
#include "theme/install_error.hpp"
#include "theme/scene_import.hpp"
#include "util/archive_error.hpp"
#include "util/curl.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::theme {
namespace {
// A switch of scene collections is a moment's work for the front-end; one that has not happened by
// then never will, and the installation gives up instead of waiting for ever.
constexpr auto switch_poll = std::chrono::milliseconds(100);
constexpr auto switch_limit = std::chrono::seconds(30);

constexpr long redirect_limit = 10;
constexpr long download_buffer_size = 512 * 1024;
constexpr uint64_t megabyte = 1000000;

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

std::string megabytes_up(uint64_t bytes)
{
	return std::to_string(bytes / megabyte + (bytes % megabyte ? 1 : 0));
}

std::string megabytes_down(uint64_t bytes)
{
	return std::to_string(bytes / megabyte);
}

// The address comes from a web page: it may name a web server and nothing else (no local files, no
// other protocols), never a weaker one than the store's, and neither may a redirect.
CURLcode allow_web_only(util::curl &transfer, bool https_only)
{
#if LIBCURL_VERSION_NUM >= 0x075500
	const char *protocols = https_only ? "https" : "http,https";
	CURLcode result = transfer.set_option(CURLOPT_PROTOCOLS_STR, protocols);
	if (result == CURLE_OK)
		result = transfer.set_option(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
#else
	const long protocols = https_only ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS);
	CURLcode result = transfer.set_option(CURLOPT_PROTOCOLS, protocols);
	if (result == CURLE_OK)
		result = transfer.set_option(CURLOPT_REDIR_PROTOCOLS, protocols);
#endif
	return result;
}

// What the log says about a failure: the fixed text, and for the archive reader what it found.
std::string log_text(const std::exception &failure)
{
	if (auto *archive = dynamic_cast<const util::archive_error *>(&failure); archive && !archive->detail().empty())
		return std::string(failure.what()) + " (" + archive->detail() + ")";
	return failure.what();
}

// What the user is told about a failure, in plain words.
std::string user_text(const std::exception &failure)
{
	if (auto *known = dynamic_cast<const install_error *>(&failure))
		return known->user_text();
	if (auto *archive = dynamic_cast<const util::archive_error *>(&failure)) {
		using reason = util::archive_error::reason;
		switch (archive->why()) {
		case reason::unreadable:
			return install_error::format("ThemeInstaller.Error.Unreadable", {archive->detail()});
		case reason::not_an_archive:
			return install_error::format("ThemeInstaller.Error.NotAnArchive", {});
		case reason::damaged:
			return install_error::format("ThemeInstaller.Error.Damaged", {});
		case reason::bad_name:
			return install_error::format("ThemeInstaller.Error.BadName", {archive->detail()});
		case reason::write_failed:
			return install_error::format("ThemeInstaller.Error.Write", {archive->detail()});
		}
	}
	if (auto *files = dynamic_cast<const std::filesystem::filesystem_error *>(&failure))
		return install_error::format("ThemeInstaller.Error.Write", {files->code().message()});
	return install_error::format("ThemeInstaller.Error.Other", {failure.what()});
}

[[noreturn]] void refuse_room(uint64_t needed, uint64_t available, const std::filesystem::path &where)
{
	throw install_error("Not enough free disk space in '" + util::utf8(where) + "': " + std::to_string(needed) +
				    " bytes needed, " + std::to_string(available) + " bytes free.",
			    "ThemeInstaller.Error.DiskSpace", {megabytes_up(needed), megabytes_down(available)});
}

// A file or folder of an earlier installation where this one needs the other kind would stop the move
// half-way: it is found before anything moves.
std::string first_obstacle(const std::filesystem::path &folder, const std::vector<util::zip::entry> &entries)
{
	auto is_kind = [](const std::filesystem::path &path, bool directory) {
		std::error_code error;
		auto status = std::filesystem::status(path, error);
		return !std::filesystem::exists(status) || std::filesystem::is_directory(status) == directory;
	};
	if (!is_kind(folder, true))
		return util::utf8(folder);
	std::set<std::string> checked_folders;
	for (const auto &item : entries) {
		const auto relative = std::filesystem::u8path(item.path);
		std::filesystem::path parent;
		for (auto part = relative.begin(); part != relative.end(); ++part) {
			parent /= *part;
			const bool last = std::next(part) == relative.end();
			if (last)
				break;
			if (checked_folders.insert(util::utf8(parent)).second && !is_kind(folder / parent, true))
				return util::utf8(folder / parent);
		}
		if (!item.path.empty() && !is_kind(folder / relative, item.directory))
			return util::utf8(folder / relative);
	}
	return {};
}

} // namespace

installer_thread::installer_thread(std::string url_, std::string name_, install_paths paths_, bool https_only_,
				   install_limits limits_, QObject *parent)
	: QThread(parent),
	  url(std::move(url_)),
	  name(std::move(name_)),
	  paths(std::move(paths_)),
	  https_only(https_only_),
	  limits(limits_)
{
}

void installer_thread::cancel()
{
	cancel_requested = true;
}

bool installer_thread::stop_requested() const
{
	return cancel_requested || isInterruptionRequested();
}

void installer_thread::check_cancel() const
{
	if (stop_requested())
		throw install_cancelled();
}

void installer_thread::run()
{
	const std::string logged_name = util::escape_for_log(name);
	enum class ending { installed, failed, cancelled } end = ending::failed;
	std::string message;
	remove_stale_leftovers(paths);
	try {
		run_download();
		run_extract();
		run_install();
		end = ending::installed;
	} catch (const install_cancelled &) {
		VEXRA_LOG(LOG_INFO, "Installation of Theme '%s' cancelled.", logged_name.c_str());
		end = ending::cancelled;
	} catch (const std::exception &failure) {
		VEXRA_LOG(LOG_ERROR, "Installation of Theme '%s' failed due to error: %s", logged_name.c_str(),
			  log_text(failure).c_str());
		message = user_text(failure);
	} catch (...) {
		message = install_error::format("ThemeInstaller.Error.Other", {"unknown error"});
	}
	remove_leftovers();

	switch (end) {
	case ending::installed:
		emit installed(QString::fromStdString(collection));
		break;
	case ending::cancelled:
		emit cancelled();
		break;
	case ending::failed:
		emit failed(QString::fromStdString(message));
		emit error();
		break;
	}
}

// ---- download ----------------------------------------------------------------------------------------

void installer_thread::report_download(uint64_t now_bytes, uint64_t total_bytes, download_state state, bool force)
{
	if (!download_throttle.pass(force)) {
		unsent_download = pending_download{now_bytes, total_bytes, state};
		return;
	}
	unsent_download.reset();
	emit download_status(now_bytes, total_bytes, static_cast<int64_t>(state));
}

void installer_thread::report_extract(uint64_t now_files, uint64_t total_files, uint64_t now_bytes,
				      uint64_t total_bytes, bool force)
{
	if (!extract_throttle.pass(force)) {
		unsent_extract = pending_extract{now_files, total_files, now_bytes, total_bytes};
		return;
	}
	unsent_extract.reset();
	emit extract_status(now_files, total_files, now_bytes, total_bytes);
}

// The last report of a phase always goes, so the dialog ends the phase where it really ended.
void installer_thread::flush_reports()
{
	if (unsent_download) {
		auto last = *unsent_download;
		report_download(last.now, last.total, last.state, true);
	}
	if (unsent_extract) {
		auto last = *unsent_extract;
		report_extract(last.now_files, last.total_files, last.now_bytes, last.total_bytes, true);
	}
}

void installer_thread::check_room(uint64_t needed, const std::filesystem::path &where) const
{
	std::error_code error;
	auto space = std::filesystem::space(where, error);
	if (!error && needed > space.available)
		refuse_room(needed, space.available, where);
}

void installer_thread::run_download()
{
	if (paths.local()) {
		report_download(0, 0, download_state::complete, true);
		return;
	}
	report_download(0, 0, download_state::started, true);

	download_run run;
	run.file.open(paths.partial, std::ios::binary | std::ios::trunc);
	wrote_partial = true;
	if (!run.file) {
		const std::string reason = std::generic_category().message(errno);
		report_download(0, 0, download_state::failed, true);
		throw install_error("Unable to write the theme archive '" + util::utf8(paths.partial) + "': " + reason,
				    "ThemeInstaller.Error.SaveArchive", {reason});
	}

	util::curl transfer;
	CURLcode result = configure(transfer);
	if (result == CURLE_OK) {
		transfer.set_write_callback([&](void *data, size_t size, size_t count) {
			return take_bytes(run, transfer, static_cast<const char *>(data), size * count);
		});
		transfer.set_xferinfo_callback(
			[&](uint64_t total, uint64_t now, uint64_t, uint64_t) { return on_progress(run, total, now); });
		result = transfer.perform();
	}
	errno = 0;
	run.file.close();
	if (result == CURLE_OK && !run.file) {
		run.stopped = download_run::stop::write_failed;
		run.write_reason = errno ? std::generic_category().message(errno) : "write error";
		result = CURLE_WRITE_ERROR;
	}
	if (result != CURLE_OK)
		fail_download(run, transfer, result);
	flush_reports();
	report_download(0, 0, download_state::complete, true);
}

CURLcode installer_thread::configure(util::curl &transfer) const
{
	CURLcode result = allow_web_only(transfer, https_only);
	if (result != CURLE_OK)
		return result;
	transfer.set_option(CURLOPT_HTTPGET, 1L);
	transfer.set_option(CURLOPT_URL, url);
	// Stores that hand out archives through a redirect still work; an error page is no archive.
	transfer.set_option(CURLOPT_FOLLOWLOCATION, 1L);
	transfer.set_option(CURLOPT_MAXREDIRS, redirect_limit);
	transfer.set_option(CURLOPT_FAILONERROR, 1L);
	transfer.set_option(CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_time.count()));
	// A server that sends nothing for this long has stopped, whether it ever answered or not.
	transfer.set_option(CURLOPT_LOW_SPEED_LIMIT, 1L);
	transfer.set_option(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
	transfer.set_option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.archive_bytes));
	// Archives are large: fewer, larger pieces from libcurl cost fewer calls per megabyte.
	transfer.set_option(CURLOPT_BUFFERSIZE, download_buffer_size);
	return CURLE_OK;
}

// The announced size is checked with the first bytes, before the body fills the disk; a full disk ends
// the transfer at once instead of leaving a short archive behind. Returning less than `bytes` ends it.
size_t installer_thread::take_bytes(download_run &run, util::curl &transfer, const char *data, size_t bytes)
{
	using stop = download_run::stop;
	if (!run.size_checked) {
		run.size_checked = true;
		curl_off_t length = -1;
		transfer.get_info(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
		if (length > 0) {
			run.announced = static_cast<uint64_t>(length);
			std::error_code unknown;
			auto space = std::filesystem::space(paths.partial.parent_path(), unknown);
			if (run.announced > limits.archive_bytes) {
				run.stopped = stop::too_large;
				return 0;
			}
			if (!unknown && run.announced > space.available) {
				run.stopped = stop::no_room;
				run.room = space.available;
				return 0;
			}
		}
	}
	if (run.written + bytes > limits.archive_bytes) {
		run.stopped = stop::too_large;
		return 0;
	}
	errno = 0;
	run.file.write(data, static_cast<std::streamsize>(bytes));
	if (!run.file) {
		run.stopped = stop::write_failed;
		run.write_reason = errno ? std::generic_category().message(errno) : "write error";
		return 0;
	}
	run.written += bytes;
	return bytes;
}

// libcurl calls this at least once a second, also while nothing arrives: a cancel ends the transfer here.
int installer_thread::on_progress(download_run &run, uint64_t total, uint64_t now)
{
	if (stop_requested()) {
		run.stopped = download_run::stop::cancelled;
		return 1;
	}
	const download_state before = run.state;
	if (run.state == download_state::started)
		run.state = download_state::running;
	else if (run.state == download_state::running && (total != 0 || now != 0))
		run.state = download_state::counting;
	report_download(now, total, run.state, run.state != before);
	return 0;
}

void installer_thread::fail_download(const download_run &run, util::curl &transfer, CURLcode result)
{
	using stop = download_run::stop;
	unsent_download.reset();
	if (run.stopped == stop::cancelled)
		throw install_cancelled();
	report_download(0, 0, download_state::failed, true);

	if (run.stopped == stop::too_large || result == CURLE_FILESIZE_EXCEEDED)
		throw install_error("Download failed: the archive is larger than " +
					    std::to_string(limits.archive_bytes) + " bytes.",
				    "ThemeInstaller.Error.ArchiveTooLarge", {megabytes_down(limits.archive_bytes)});
	if (run.stopped == stop::no_room)
		refuse_room(run.announced, run.room, paths.partial.parent_path());
	if (run.stopped == stop::write_failed)
		throw install_error("Unable to write the theme archive '" + util::utf8(paths.partial) +
					    "': " + run.write_reason,
				    "ThemeInstaller.Error.SaveArchive", {run.write_reason});
	if (result == CURLE_OPERATION_TIMEDOUT) {
		// Until the connection is made (TLS included) the connect limit applies, afterwards the stall limit.
		curl_off_t ready = 0;
		transfer.get_info(CURLINFO_PRETRANSFER_TIME_T, &ready);
		if (ready == 0)
			throw install_error("Download failed: no connection within " +
						    std::to_string(limits.connect_time.count()) + " seconds.",
					    "ThemeInstaller.Error.NoConnection",
					    {std::to_string(limits.connect_time.count())});
		throw install_error("Download failed: no data for " + std::to_string(limits.stall_time.count()) +
					    " seconds.",
				    "ThemeInstaller.Error.Stalled", {std::to_string(limits.stall_time.count())});
	}
	long status = 0;
	transfer.get_info(CURLINFO_RESPONSE_CODE, &status);
	std::string reason = curl_easy_strerror(result);
	if (status >= 400)
		reason += " (HTTP " + std::to_string(status) + ")";
	throw install_error("Download failed: " + reason + ".", "ThemeInstaller.Error.Download", {reason});
}

// ---- extraction -------------------------------------------------------------------------------------

void installer_thread::run_extract()
{
	util::zip archive(paths.local() ? paths.archive : paths.partial, paths.staging);

	// Everything about the archive is checked before the first byte is written.
	const uint64_t count = archive.file_count();
	if (count > limits.entries)
		throw install_error("The archive holds " + std::to_string(count) + " entries, more than " +
					    std::to_string(limits.entries) + ".",
				    "ThemeInstaller.Error.TooManyFiles",
				    {std::to_string(count), std::to_string(limits.entries)});
	entries = archive.entries();
	uint64_t total = 0;
	for (const auto &item : entries)
		total = item.size > UINT64_MAX - total ? UINT64_MAX : total + item.size;
	if (total > limits.unpacked_bytes)
		throw install_error("The archive unpacks to " + std::to_string(total) + " bytes, more than " +
					    std::to_string(limits.unpacked_bytes) + ".",
				    "ThemeInstaller.Error.TooLarge",
				    {megabytes_up(total), megabytes_down(limits.unpacked_bytes)});
	check_room(total + free_space_margin, paths.staging.parent_path());

	check_cancel();
	made_staging = true;
	std::filesystem::create_directory(paths.staging);

	const uint64_t files = entries.size();
	for (uint64_t index = 0; index < files; ++index) {
		check_cancel();
		// Each report of an entry is also where a cancel stops it, between two blocks.
		archive.extract(entries[index], [this, index, files](size_t size, size_t done) {
			check_cancel();
			report_extract(index, files, done, size, index == 0 && done == 0);
		});
	}
	flush_reports();
}

// ---- import -----------------------------------------------------------------------------------------

void installer_thread::wait_until_current(const std::string &wanted)
{
	auto deadline = std::chrono::steady_clock::now() + switch_limit;
	while (current_scene_collection() != wanted) {
		// Only the dialog's end stops this: the collection exists already, so a user's cancel no longer can.
		if (isInterruptionRequested())
			throw std::runtime_error("Installation cancelled.");
		if (std::chrono::steady_clock::now() >= deadline)
			throw install_error("Failed to install theme, OBS did not switch to the scene collection '" +
						    wanted + "' in time.",
					    "ThemeInstaller.Error.Switch", {wanted});
		std::this_thread::sleep_for(switch_poll);
	}
}

void installer_thread::move_into_place()
{
	if (auto obstacle = first_obstacle(paths.folder, entries); !obstacle.empty())
		throw install_error("Cannot install into '" + util::utf8(paths.folder) + "': '" + obstacle +
					    "' is in the way.",
				    "ThemeInstaller.Error.InTheWay", {obstacle});
	// Each rename is whole: whatever happens from here on, no file in the theme folder is a part of one.
	try {
		std::filesystem::create_directories(paths.folder);
		for (const auto &item : entries) {
			const auto relative = std::filesystem::u8path(item.path);
			if (item.directory) {
				std::filesystem::create_directories(paths.folder / relative);
				continue;
			}
			std::filesystem::create_directories((paths.folder / relative).parent_path());
			std::filesystem::rename(paths.staging / relative, paths.folder / relative);
		}
	} catch (const std::filesystem::filesystem_error &failure) {
		throw install_error(std::string("Failed to move the theme's files into place: ") + failure.what(),
				    "ThemeInstaller.Error.Move", {failure.code().message()});
	}
	std::error_code ignored;
	std::filesystem::remove_all(paths.staging, ignored);
	made_staging = false;
}

void installer_thread::run_install()
{
	check_cancel();
	emit install_status(false);
	collection = unique_collection_name(scene_collection_names(), name);
	// Everything that can fail is done before the theme's files move and OBS learns of the collection.
	OBSDataAutoRelease data = prepared_collection();
	check_cancel();
	move_into_place();
	add_collection(data);
	emit install_status(true);
	obs_frontend_save();
	keep_archive();
}

// The collection made ready in memory from the staged files: a theme that cannot be imported changes
// nothing on disk.
OBSDataAutoRelease installer_thread::prepared_collection() const
{
	std::error_code error;
	const auto data_file = paths.staging / "data.json";
	bool have_data = std::filesystem::exists(data_file, error);
	if (error && error != std::errc::no_such_file_or_directory)
		throw std::filesystem::filesystem_error("exists", data_file, error);
	if (!have_data)
		throw install_error("Unable to install, missing data.json file.", "ThemeInstaller.Error.MissingData");
	OBSDataAutoRelease data = obs_data_create_from_json_file(util::utf8(data_file).c_str());
	if (!data)
		throw install_error("Failed to install theme, data.json may be corrupted.",
				    "ThemeInstaller.Error.CorruptData");
	rewrite_collection(data, collection, theme_folder_text(paths.folder));
	return data;
}

void installer_thread::add_collection(obs_data_t *data)
{
	// The module's configuration folder lies two levels below OBS's own, and OBS keeps its scene
	// collections in "basic/scenes" there.
	const std::filesystem::path scenes =
		std::filesystem::absolute(paths.folder / ".." / ".." / ".." / ".." / "basic" / "scenes")
			.lexically_normal();
	const std::filesystem::path planned_file = unique_collection_file(scenes, file_safe_name(collection));
	const std::string previous = current_scene_collection();
	const auto known_files = collection_files(scenes);
	if (!obs_frontend_add_scene_collection(collection.c_str()))
		throw install_error("Failed to install theme, OBS did not create the scene collection '" + collection +
					    "'.",
				    "ThemeInstaller.Error.AddCollection", {collection});
	// The file the front-end chose for the new collection is the one it loads the collection from.
	std::filesystem::path collection_file = new_collection_file(scenes, collection, known_files);
	if (collection_file.empty())
		collection_file = planned_file;

	// The collection is written while it is not current, so the front-end cannot overwrite it.
	emit switch_collection(QString::fromStdString(previous));
	wait_until_current(previous);
	if (!obs_data_save_json_safe(data, util::utf8(collection_file).c_str(), ".tmp", ".bk"))
		throw install_error("Failed to install theme, unable to write output file.",
				    "ThemeInstaller.Error.WriteCollection", {collection});
	emit switch_collection(QString::fromStdString(collection));
	wait_until_current(collection);
}

// The downloaded archive takes its name only now, so an earlier one of the same name stays until a new
// installation has succeeded.
void installer_thread::keep_archive()
{
	if (paths.local())
		return;
	std::error_code error;
	std::filesystem::rename(paths.partial, paths.archive, error);
	if (error)
		VEXRA_LOG(LOG_WARNING, "Cannot keep the archive of Theme '%s' as '%s': %s",
			  util::escape_for_log(name).c_str(), util::utf8(paths.archive).c_str(),
			  error.message().c_str());
	else
		wrote_partial = false;
}

void installer_thread::remove_leftovers()
{
	std::error_code ignored;
	if (made_staging)
		std::filesystem::remove_all(paths.staging, ignored);
	if (wrote_partial)
		std::filesystem::remove(paths.partial, ignored);
	made_staging = wrote_partial = false;
}

} // namespace vexra::theme

#include "theme/installer_thread.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <obs.hpp>
#include <util/util.hpp>

#include "log.hpp"
#include "platform/new_name.hpp"
#include "theme/collection_import.hpp"
#include "theme/install_cancelled.hpp"
#include "theme/install_error.hpp"
#include "theme/scene_import.hpp"
#include "util/archive_error.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::theme {
namespace {
// A theme's data.json describes scenes and sources: a few megabytes at most. More is no theme, and would
// be held in memory whole.
constexpr uintmax_t data_file_limit = uintmax_t(64) << 20;
// Another process may take the free name between the look and the rename; then the next one is tried.
constexpr int folder_attempts = 100;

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

// Source names for the log, quoted and escaped: a few, each cut short, and how many more.
std::string source_list(const std::vector<std::string> &names)
{
	constexpr size_t shown = 10;
	constexpr size_t name_limit = 100;
	std::string list;
	for (size_t i = 0; i < names.size() && i < shown; ++i) {
		if (i > 0)
			list += ", ";
		list += "'" + util::escape_for_log(name_part(names[i], name_limit)) + "'";
	}
	if (names.size() > shown)
		list += " and " + std::to_string(names.size() - shown) + " more";
	return list;
}

// One line for each kind of thing the theme brought and did not get.
void log_rewrite(const std::string &name, const collection_rewrite &rewrite)
{
	const std::string theme = util::escape_for_log(name);
	std::string left_out;
	if (!rewrite.dropped.empty())
		left_out = "what is no scene data: " + source_list(rewrite.dropped);
	if (!rewrite.page_permissions.empty())
		left_out += (left_out.empty() ? "" : "; and ") +
			    std::string("the page permission (webpage_control_level) of ") +
			    source_list(rewrite.page_permissions);
	if (!left_out.empty())
		VEXRA_LOG(LOG_INFO, "Theme '%s': left out of its scene collection %s.", theme.c_str(),
			  left_out.c_str());
	if (!rewrite.kept_token.empty())
		VEXRA_LOG(LOG_INFO,
			  "Theme '%s': the machine token placeholder stays in sources whose settings would not send it "
			  "to the service: %s.",
			  theme.c_str(), source_list(rewrite.kept_token).c_str());
	if (!rewrite.outside_paths.empty())
		VEXRA_LOG(LOG_INFO, "Theme '%s': settings that lead out of its folder are left empty: %s.",
			  theme.c_str(), source_list(rewrite.outside_paths).c_str());
}
} // namespace

installer_thread::installer_thread(std::string url_, std::string name_, install_paths paths_, bool https_only_,
				   install_limits limits_, std::string token_, token_scope scope_, QObject *parent)
	: QThread(parent),
	  url(std::move(url_)),
	  name(std::move(name_)),
	  paths(std::move(paths_)),
	  https_only(https_only_),
	  limits(limits_),
	  token(std::move(token_)),
	  scope(std::move(scope_))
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
		run_prepare();
		end = ending::installed;
	} catch (const install_cancelled &) {
		VEXRA_LOG(LOG_INFO, "Installation of Theme '%s' cancelled.", logged_name.c_str());
		end = ending::cancelled;
	} catch (const std::exception &failure) {
		VEXRA_LOG(LOG_ERROR, "Installation of Theme '%s' failed due to error: %s", logged_name.c_str(),
			  log_text(failure).c_str());
		message = user_text(failure);
	} catch (...) {
		message = install_error::format("ThemeInstaller.Error.Unknown", {});
	}
	remove_leftovers();

	switch (end) {
	case ending::installed:
		emit prepared();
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
		throw no_room_error(needed, space.available, where);
}

void installer_thread::run_download()
{
	if (paths.local()) {
		report_download(0, 0, download_state::complete, true);
		return;
	}
	wrote_partial = true;
	std::optional<download_state> last;
	archive_download::handlers events;
	events.progress = [&](uint64_t now, uint64_t total, download_state state) {
		report_download(now, total, state, state != last);
		last = state;
	};
	events.waiting = [this](const download_retry &retry) {
		flush_reports();
		emit download_waiting(retry.attempt, retry.attempts, retry.seconds, retry.server_busy);
	};
	events.stop_requested = [this] { return stop_requested(); };
	archive_download download(url, paths.partial, https_only, limits, util::escape_for_log(name), events);
	try {
		download.run();
	} catch (const install_cancelled &) {
		unsent_download.reset();
		throw;
	} catch (...) {
		unsent_download.reset();
		report_download(0, 0, download_state::failed, true);
		throw;
	}
	flush_reports();
	report_download(0, 0, download_state::complete, true);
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
				    {shown_number(count), shown_number(limits.entries)});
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

// ---- preparation -----------------------------------------------------------------------------------

std::filesystem::path installer_thread::theme_folder() const
{
	return is_prepared ? moved_folder : std::filesystem::path();
}

OBSDataAutoRelease installer_thread::prepared_collection_data() const
{
	if (!is_prepared)
		return nullptr;
	obs_data_addref(collection_data);
	return OBSDataAutoRelease(collection_data.Get());
}

// The staging folder becomes the theme's folder with one rename, under a name nothing has yet: an
// earlier theme, or one whose name only looks alike, keeps its files and its collection.
std::filesystem::path installer_thread::move_into_place()
{
	std::error_code error;
	for (int attempt = 0; attempt < folder_attempts; ++attempt) {
		const auto folder = free_theme_folder(paths.themes, paths.folder_name);
		error = platform::rename_to_new_name(paths.staging, folder);
		if (!error) {
			made_staging = false;
			return folder;
		}
		if (error != std::errc::file_exists)
			break;
	}
	throw install_error("Failed to move the theme's files into place: " + error.message(),
			    "ThemeInstaller.Error.Move", {error.message()});
}

void installer_thread::run_prepare()
{
	check_cancel();
	emit install_status(false);
	// Everything that can fail is done before the theme's folder takes its name.
	OBSDataAutoRelease data = read_collection();
	check_cancel();
	const auto folder = move_into_place();
	try {
		log_rewrite(name, rewrite_collection(data, name, {theme_folder_text(folder), token, scope}));
	} catch (...) {
		// No collection will ever use the folder.
		remove_unused_theme(folder);
		throw;
	}
	keep_archive();
	moved_folder = folder;
	collection_data = std::move(data);
	is_prepared = true;
}

// A theme that cannot be imported changes nothing on disk.
OBSDataAutoRelease installer_thread::read_collection() const
{
	std::error_code error;
	const auto data_file = paths.staging / "data.json";
	bool have_data = std::filesystem::exists(data_file, error);
	if (error && error != std::errc::no_such_file_or_directory)
		throw std::filesystem::filesystem_error("exists", data_file, error);
	if (!have_data)
		throw install_error("Unable to install, missing data.json file.", "ThemeInstaller.Error.MissingData");
	const uintmax_t size = std::filesystem::file_size(data_file, error);
	if (!error && size > data_file_limit)
		throw install_error("Unable to install, data.json holds " + std::to_string(size) +
					    " bytes, more than " + std::to_string(data_file_limit) + ".",
				    "ThemeInstaller.Error.DataTooLarge", {megabytes_down(data_file_limit)});
	OBSDataAutoRelease data = obs_data_create_from_json_file(util::utf8(data_file).c_str());
	if (!data)
		throw install_error("Failed to install theme, data.json may be corrupted.",
				    "ThemeInstaller.Error.CorruptData");
	return data;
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
			  util::escape_for_log(name).c_str(), util::escape_for_log(util::utf8(paths.archive)).c_str(),
			  error.message().c_str());
	else
		wrote_partial = false;
	remove_older_archives(paths);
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

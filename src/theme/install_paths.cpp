#include "theme/install_paths.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <random>
#include <regex>
#include <set>
#include <string_view>

#include <QCoreApplication>
#include <QString>

#include <obs-module.h>
#include <util/util.hpp>

#include "configuration.hpp"
#include "log.hpp"
#include "platform/process_check.hpp"
#include "platform/temp_folder.hpp"
#include "theme/install_error.hpp"
#include "theme/scene_import.hpp"
#include "util/entry_name.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::theme {
namespace {
constexpr size_t hash_part_length = 16;
constexpr char archive_extension[] = ".pack";

bool has_path_punctuation(std::string_view text)
{
	return text.find_first_of("/\\:") != std::string_view::npos;
}

// One ordinary path component that every system can create: a theme folder named so is the same folder
// for every user, and Windows neither drops a trailing dot or space nor opens a device instead.
bool usable_everywhere(const std::string &name)
{
	if (name.empty() || has_path_punctuation(name))
		return false;
	std::string reason;
	const auto path = util::portable_entry_path(name, reason);
	return path && *path == name;
}

std::filesystem::path download_folder()
{
	try {
		return platform::theme_download_folder();
	} catch (const std::exception &failure) {
		throw install_error(std::string("No download folder: ") + failure.what(),
				    "ThemeInstaller.Error.DownloadFolder", {failure.what()});
	}
}

// The module's configuration folder `name`, made when missing.
std::filesystem::path module_folder(const char *name)
{
	BPtr<char> path = obs_module_get_config_path(obs_current_module(), name);
	if (!path)
		throw std::runtime_error("Plugin has no configuration directory, libobs broke.");
	std::filesystem::path folder = std::filesystem::u8path(path.Get());
	std::error_code error;
	std::filesystem::create_directories(folder, error);
	if (error)
		throw install_error("Cannot make the themes folder '" + util::utf8(folder) + "': " + error.message(),
				    "ThemeInstaller.Error.ThemesFolder", {util::utf8(folder), error.message()});
	return folder;
}

// Beside the themes, on the same file system, so a staged theme becomes one with a rename; hidden, and
// no theme folder name can begin with '.', so no theme is ever taken for a leftover.
constexpr char installing_folder_name[] = ".installing";

QString folded(const std::string &text)
{
	return QString::fromStdString(text).toCaseFolded();
}
// The process id in a name that ends in ".<pid>-<count>-<random>" and then `ending` (as unique_suffix
// makes them), or 0 when the name is not one of those.
long long owner_of(const std::string &file, std::string_view ending)
{
	static const std::regex suffix("([0-9]{1,18})-[0-9]+-[0-9a-f]{8}");
	if (file.size() <= ending.size() || file.compare(file.size() - ending.size(), ending.size(), ending) != 0)
		return 0;
	const std::string rest = file.substr(0, file.size() - ending.size());
	const auto dot = rest.rfind('.');
	std::smatch match;
	const std::string unique = dot == std::string::npos ? "" : rest.substr(dot + 1);
	if (!std::regex_match(unique, match, suffix))
		return 0;
	return std::stoll(match[1].str());
}

void remove_stale_in(const std::filesystem::path &folder, std::string_view ending, std::filesystem::file_type wanted)
{
	const long long own = QCoreApplication::applicationPid();
	std::error_code error;
	std::filesystem::directory_iterator entries(folder, error);
	for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
		const auto &path = entries->path();
		const long long owner = owner_of(util::utf8(path.filename()), ending);
		std::error_code status_error;
		// A symbolic link is never followed nor removed: it is not what an installation makes.
		if (owner == 0 || owner == own || entries->symlink_status(status_error).type() != wanted ||
		    platform::process_may_be_running(owner))
			continue;
		std::error_code removal_error;
		std::filesystem::remove_all(path, removal_error);
		if (removal_error)
			VEXRA_LOG(LOG_WARNING, "Cannot remove '%s', left by an installation that did not end: %s",
				  util::escape_for_log(util::utf8(path)).c_str(), removal_error.message().c_str());
		else
			VEXRA_LOG(LOG_INFO, "Removed '%s', left by an installation that did not end.",
				  util::escape_for_log(util::utf8(path)).c_str());
	}
	if (error && error != std::errc::no_such_file_or_directory)
		VEXRA_LOG(LOG_WARNING, "Cannot look for what earlier installations left in '%s': %s",
			  util::escape_for_log(util::utf8(folder)).c_str(), error.message().c_str());
}
} // namespace

std::string name_or_default(const std::string &name)
{
	return name.find_first_not_of(" \t\r\n") == std::string::npos ? default_theme_name : name;
}

std::string path_name_of(const std::string &name)
{
	std::string part = name_part(name);
	// Windows drops dots and spaces at the end of a name; a cut may have left some there.
	if (part.size() < name.size())
		part.erase(part.find_last_not_of(". ") + 1);
	if (usable_everywhere(part) && part.front() != '.')
		return part;
	std::string safe = name_part(file_safe_name(name));
	// A device name ("CON", "COM1") is one still after the rule; Windows would open the device.
	if (!usable_everywhere(safe))
		safe += "_";
	return safe;
}

std::filesystem::path free_theme_folder(const std::filesystem::path &themes, const std::string &name)
{
	std::set<QString> taken;
	std::error_code error;
	for (std::filesystem::directory_iterator it(themes, error), end; !error && it != end; it.increment(error))
		taken.insert(folded(util::utf8(it->path().filename())));
	std::string candidate = name;
	for (unsigned long long n = 1; taken.count(folded(candidate)); ++n)
		candidate = name + " (" + std::to_string(n) + ")";
	return themes / std::filesystem::u8path(candidate);
}

std::string archive_file_name(const std::string &path_name, const std::string &hash)
{
	std::string hash_part = hash.substr(0, hash_part_length);
	if (has_path_punctuation(hash_part))
		return file_safe_name(path_name + hash_part) + archive_extension;
	return path_name + hash_part + archive_extension;
}

std::string unique_suffix()
{
	static std::atomic<unsigned long> count{0};
	static const unsigned long long seed = std::random_device{}();
	char text[64];
	std::snprintf(text, sizeof text, "%lld-%lu-%08llx", static_cast<long long>(QCoreApplication::applicationPid()),
		      ++count, seed & 0xffffffffULL);
	return text;
}

install_paths plan_install_paths(const std::string &name, const std::string &hash)
{
	install_paths paths;
	paths.name = name;
	const bool local = local_theme_enabled();
	if (local) {
		paths.archive = std::filesystem::u8path(std::string(local_theme_path()));
		paths.name = std::string(local_theme_name());
	}
	paths.name = name_or_default(paths.name);
	const std::string path_name = path_name_of(paths.name);
	const std::string unique = unique_suffix();

	if (!local) {
		paths.archive = download_folder() / std::filesystem::u8path(archive_file_name(path_name, hash));
		paths.partial = paths.archive;
		paths.partial += std::filesystem::u8path("." + unique + ".part");
	}
	paths.themes = module_folder("themes");
	paths.folder_name = path_name;
	paths.staging = module_folder(installing_folder_name) / std::filesystem::u8path("theme." + unique + ".staging");
	return paths;
}

std::filesystem::path themes_folder()
{
	return module_folder("themes");
}

std::filesystem::path installing_folder()
{
	return module_folder(installing_folder_name);
}

void remove_older_archives(const install_paths &paths)
{
	if (paths.local())
		return;
	std::error_code error;
	const auto folder = paths.archive.parent_path();
	for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
		std::error_code status_error;
		if (it->path() == paths.archive || it->path().extension() != archive_extension ||
		    it->symlink_status(status_error).type() != std::filesystem::file_type::regular)
			continue;
		std::error_code removal_error;
		if (!std::filesystem::remove(it->path(), removal_error) && removal_error)
			VEXRA_LOG(LOG_WARNING, "Cannot remove the earlier theme archive '%s': %s",
				  util::escape_for_log(util::utf8(it->path())).c_str(),
				  removal_error.message().c_str());
	}
}

// Also on a file name that is no valid text in the system's encoding: nothing here may end the worker.
void remove_stale_leftovers(const install_paths &paths)
{
	try {
		if (!paths.local())
			remove_stale_in(paths.partial.parent_path(), ".part", std::filesystem::file_type::regular);
		remove_stale_in(paths.staging.parent_path(), ".staging", std::filesystem::file_type::directory);
	} catch (const std::exception &failure) {
		VEXRA_LOG(LOG_WARNING, "Cannot look for what earlier installations left: %s",
			  util::escape_for_log(failure.what()).c_str());
	}
}

} // namespace vexra::theme

#include "theme/install_paths.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <random>
#include <string_view>

#include <QCoreApplication>

#include <obs-module.h>
#include <util/util.hpp>

#include "configuration.hpp"
#include "platform/temp_folder.hpp"
#include "theme/install_error.hpp"
#include "theme/scene_import.hpp"
#include "util/utf8.hpp"

namespace vexra::theme {
namespace {
constexpr size_t hash_part_length = 16;
constexpr char archive_extension[] = ".pack";

bool has_path_punctuation(std::string_view text)
{
	return text.find_first_of("/\\:") != std::string_view::npos;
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

std::filesystem::path themes_folder()
{
	BPtr<char> themes = obs_module_get_config_path(obs_current_module(), "themes");
	if (!themes)
		throw std::runtime_error("Plugin has no configuration directory, libobs broke.");
	std::filesystem::path folder = std::filesystem::u8path(themes.Get());
	std::error_code error;
	std::filesystem::create_directories(folder, error);
	if (error)
		throw install_error("Cannot make the themes folder '" + util::utf8(folder) + "': " + error.message(),
				    "ThemeInstaller.Error.ThemesFolder", {util::utf8(folder), error.message()});
	return folder;
}
} // namespace

std::string path_name_of(const std::string &name)
{
	if (name.empty() || name == "." || name == ".." || has_path_punctuation(name)) {
		std::string safe = file_safe_name(name);
		return safe.empty() ? "characters_only" : safe;
	}
	return name;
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
	const std::string path_name = path_name_of(paths.name);
	const std::string unique = unique_suffix();

	if (!local) {
		paths.archive = download_folder() / std::filesystem::u8path(archive_file_name(path_name, hash));
		paths.partial = paths.archive;
		paths.partial += std::filesystem::u8path("." + unique + ".part");
	}
	const auto themes = themes_folder();
	paths.folder = themes / std::filesystem::u8path(path_name);
	paths.staging = themes / std::filesystem::u8path("." + path_name + "." + unique + ".staging");
	return paths;
}

} // namespace vexra::theme

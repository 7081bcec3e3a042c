#include "theme/install_paths.hpp"

#include <stdexcept>
#include <string_view>

#include <obs-module.h>
#include <util/util.hpp>

#include "configuration.hpp"
#include "platform/temp_folder.hpp"
#include "theme/scene_import.hpp"

namespace vexra::theme {
namespace {
constexpr size_t hash_part_length = 16;
constexpr char archive_extension[] = ".pack";

bool has_path_punctuation(std::string_view text)
{
	return text.find_first_of("/\\:") != std::string_view::npos;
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

install_paths plan_install_paths(const std::string &name, const std::string &hash)
{
	install_paths paths;
	paths.name = name;
	if (local_theme_enabled()) {
		paths.archive = std::filesystem::u8path(std::string(local_theme_path()));
		paths.name = std::string(local_theme_name());
	}
	std::string path_name = path_name_of(paths.name);

	if (!local_theme_enabled())
		paths.archive =
			platform::theme_download_folder() / std::filesystem::u8path(archive_file_name(path_name, hash));

	BPtr<char> themes = obs_module_get_config_path(obs_current_module(), "themes");
	if (!themes)
		throw std::runtime_error("Plugin has no configuration directory, libobs broke.");
	paths.folder = std::filesystem::u8path(themes.Get()) / std::filesystem::u8path(path_name);
	std::filesystem::create_directories(paths.folder);
	return paths;
}

} // namespace vexra::theme

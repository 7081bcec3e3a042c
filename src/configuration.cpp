#include "configuration.hpp"

#include <stdexcept>
#include <system_error>

#include <obs-module.h>
#include <util/util.hpp>

#include "log.hpp"
#include "util/utf8.hpp"

namespace {
std::shared_ptr<vexra::configuration> global_holder;

constexpr char file_name[] = "config.json";
constexpr char backup_extension[] = ".bk";
constexpr char temporary_extension[] = ".tmp";
constexpr char unreadable_extension[] = ".unreadable";

constexpr char local_theme_enabled_key[] = "3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952";
constexpr char local_theme_name_key[] = "7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08";
constexpr char local_theme_path_key[] = "B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C";

std::shared_ptr<obs_data_t> own(obs_data_t *data)
{
	return std::shared_ptr<obs_data_t>(data, obs_data_release);
}

// Both the file and its backup are unreadable: keep a copy of what is there, so starting over empty loses nothing.
void keep_unreadable_file(const std::filesystem::path &path)
{
	auto kept = path;
	kept += unreadable_extension;
	std::error_code error;
	std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing, error);
	VEXRA_LOG(
		LOG_WARNING,
		"Neither '%s' nor its backup could be read; starting with empty settings. The unreadable file was kept as '%s'.",
		vexra::util::utf8(path).c_str(), error ? "(copy failed)" : vexra::util::utf8(kept).c_str());
}

std::shared_ptr<obs_data_t> load_settings(const std::filesystem::path &path)
{
	std::error_code error;
	auto parent = path.parent_path();
	auto status = std::filesystem::status(parent, error);
	if (error && error != std::errc::no_such_file_or_directory)
		throw std::filesystem::filesystem_error("status", parent, error);

	if (!std::filesystem::is_directory(status)) {
		if (!std::filesystem::create_directories(parent))
			return own(obs_data_create());
	}

	bool exists = std::filesystem::exists(path, error);
	if (error)
		throw std::filesystem::filesystem_error("exists", path, error);
	if (!exists)
		return own(obs_data_create());

	if (obs_data_t *data = obs_data_create_from_json_file_safe(vexra::util::utf8(path).c_str(), backup_extension))
		return own(data);

	keep_unreadable_file(path);
	return own(obs_data_create());
}

const char *read_string(const char *key)
{
	auto settings = vexra::configuration::instance()->get();
	return obs_data_get_string(settings.get(), key);
}
} // namespace

namespace vexra {

configuration::configuration()
{
	BPtr<char> path = obs_module_get_config_path(obs_current_module(), file_name);
	if (!path)
		throw std::runtime_error("Plugin has no configuration directory, libobs broke.");

	file_path = std::filesystem::u8path(path.Get());
	data = load_settings(file_path);
}

configuration::~configuration()
{
	save();
}

void configuration::initialize()
{
	if (!global_holder)
		global_holder = std::make_shared<configuration>();
}

void configuration::finalize()
{
	auto released = std::move(global_holder);
	global_holder.reset();
}

std::shared_ptr<configuration> configuration::instance()
{
	return global_holder;
}

std::shared_ptr<obs_data_t> configuration::settings()
{
	auto store = instance();
	if (!store)
		throw std::runtime_error("The configuration is not open.");
	return store->get();
}

std::shared_ptr<obs_data_t> configuration::get()
{
	obs_data_addref(data.get());
	return own(data.get());
}

void configuration::save()
{
	obs_data_save_json_safe(data.get(), vexra::util::utf8(file_path).c_str(), temporary_extension,
				backup_extension);
}

bool local_theme_enabled()
{
	auto settings = configuration::instance()->get();
	return obs_data_get_bool(settings.get(), local_theme_enabled_key);
}

std::string_view local_theme_name()
{
	return read_string(local_theme_name_key);
}

std::string_view local_theme_path()
{
	return read_string(local_theme_path_key);
}

} // namespace vexra

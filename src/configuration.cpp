#include "configuration.hpp"

#include <stdexcept>
#include <system_error>

#include <obs-module.h>
#include <util/util.hpp>

#include "log.hpp"
#include "util/json_file.hpp"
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

std::filesystem::path with_extension(const std::filesystem::path &path, const char *extension)
{
	auto longer = path;
	longer += extension;
	return longer;
}

std::shared_ptr<obs_data_t> read_json_file(const std::filesystem::path &path)
{
	return own(obs_data_create_from_json_file(vexra::util::utf8(path).c_str()));
}

// A save that was cut off between its two renames leaves no "config.json", but the previous settings in
// the backup and the new ones in the temporary file, complete (it is written and read back before the
// renames). The newer one is taken when it reads as JSON, else the backup. Starting empty there would lose
// the token and the privacy answer, and the next save would overwrite the good backup with nothing.
std::shared_ptr<obs_data_t> recover_missing_file(const std::filesystem::path &path)
{
	bool leftovers = false;
	for (const char *extension : {temporary_extension, backup_extension}) {
		auto candidate = with_extension(path, extension);
		std::error_code error;
		if (!std::filesystem::is_regular_file(candidate, error))
			continue;
		leftovers = true;
		if (auto data = read_json_file(candidate)) {
			VEXRA_LOG(LOG_WARNING,
				  "'%s' is missing (a save was interrupted); the settings were read from '%s'.",
				  vexra::util::utf8(path).c_str(), vexra::util::utf8(candidate).c_str());
			return data;
		}
	}
	if (leftovers)
		VEXRA_LOG(LOG_WARNING,
			  "'%s' is missing, and neither its backup nor its temporary file could be read; starting with "
			  "empty settings.",
			  vexra::util::utf8(path).c_str());
	return own(obs_data_create());
}

// Copied before libobs's loader runs: when the file cannot be read, the loader moves the backup over it,
// and the original, which may still hold the token, would be gone.
std::string keep_unreadable_file(const std::filesystem::path &path)
{
	auto kept = with_extension(path, unreadable_extension);
	std::error_code error;
	std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing, error);
	if (error)
		return "(copy failed: " + error.message() + ")";
	return vexra::util::utf8(kept);
}

std::shared_ptr<obs_data_t> load_unreadable_file(const std::filesystem::path &path)
{
	const std::string kept = keep_unreadable_file(path);
	const std::string file = vexra::util::utf8(path);
	if (obs_data_t *data = obs_data_create_from_json_file_safe(file.c_str(), backup_extension)) {
		VEXRA_LOG(LOG_WARNING,
			  "'%s' could not be read; the settings were read from its backup. The unreadable file was "
			  "kept as '%s'.",
			  file.c_str(), kept.c_str());
		return own(data);
	}
	VEXRA_LOG(LOG_WARNING,
		  "Neither '%s' nor its backup could be read; starting with empty settings. The unreadable file was "
		  "kept as '%s'.",
		  file.c_str(), kept.c_str());
	return own(obs_data_create());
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
		return recover_missing_file(path);

	if (auto data = read_json_file(path))
		return data;
	return load_unreadable_file(path);
}

std::string read_string(const char *key)
{
	auto settings = vexra::configuration::settings();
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

settings_access::settings_access(std::shared_ptr<configuration> store)
	: _store(std::move(store)),
	  _lock(_store->lock),
	  _data(_store->data.get())
{
}

void settings_access::reset()
{
	_data = nullptr;
	if (_lock.owns_lock())
		_lock.unlock();
	_store.reset();
}

settings_access configuration::settings()
{
	auto store = instance();
	if (!store)
		throw std::runtime_error("The configuration is not open.");
	return store->get();
}

settings_access configuration::get()
{
	return settings_access(shared_from_this());
}

// The settings stay in memory after a failed save, and every later save writes them all again. Under the
// lock: two saves at once would share the temporary file.
void configuration::save()
{
	std::lock_guard<std::recursive_mutex> guard(lock);
	const std::string failure = util::save_json_file(data.get(), file_path, temporary_extension, backup_extension);
	if (failure.empty())
		return;
	VEXRA_LOG(LOG_WARNING,
		  "Could not save the settings to '%s': %s. They are kept and saved again at the next change.",
		  vexra::util::utf8(file_path).c_str(), failure.c_str());
}

bool local_theme_enabled()
{
	auto settings = configuration::settings();
	return obs_data_get_bool(settings.get(), local_theme_enabled_key);
}

std::string local_theme_name()
{
	return read_string(local_theme_name_key);
}

std::string local_theme_path()
{
	return read_string(local_theme_path_key);
}

} // namespace vexra

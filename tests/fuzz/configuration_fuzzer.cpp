// config.json, its backup and its temporary file -> the configuration store. Input: a first byte whose
// bits say which of config.json, config.json.bk and config.json.tmp exist, then their texts separated by
// the byte 0x1e. The store opens, its keys are read, it saves; the best readable file wins (config.json,
// else a whole temporary file, else the backup), an unreadable config.json is kept aside byte for byte, and
// what is saved reads back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <obs.hpp>

#include "configuration.hpp"
#include "fuzz_support.hpp"
#include "service/endpoints.hpp"

using namespace vexra::fuzz;

namespace {
constexpr char separator = '\x1e';
std::filesystem::path folder;

std::filesystem::path file(const char *extension)
{
	return folder / (std::string("config.json") + extension);
}

// The UniqueId libobs reads from a file, or nothing when it cannot read the file at all.
std::optional<std::string> token_in(const std::filesystem::path &path)
{
	if (!std::filesystem::exists(path))
		return std::nullopt;
	OBSDataAutoRelease data = obs_data_create_from_json_file(path.c_str());
	if (!data)
		return std::nullopt;
	return std::string(obs_data_get_string(data, "UniqueId"));
}

std::string open_token()
{
	auto settings = vexra::configuration::settings();
	return obs_data_get_string(settings.get(), "UniqueId");
}

// Every key a user may edit, and the local theme, read as the plug-in reads them.
void read_keys()
{
	auto settings = vexra::configuration::settings();
	for (const char *key : {"sandbox_url", "UniqueId"})
		(void)obs_data_get_string(settings.get(), key);
	for (const char *key : {"sandbox", "privacypolicy", "dock.chat.floating", "dock.eventlist.floating"})
		(void)obs_data_get_bool(settings.get(), key);
	(void)vexra::local_theme_enabled();
	(void)vexra::local_theme_name();
	(void)vexra::local_theme_path();
	(void)vexra::service::is_sandbox();
	check(vexra::service::api_url("obs/releases").rfind("https://api.", 0) == 0,
	      "the service address is not https");
	check(vexra::service::web_url("obs/").rfind("https://www.", 0) == 0, "the store address is not https");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	folder = start_libobs();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	const uint8_t present = data[0];
	std::string texts[3];
	size_t which = 0;
	for (size_t i = 1; i < size; ++i) {
		if (data[i] == separator && which < 2)
			++which;
		else
			texts[which] += static_cast<char>(data[i]);
	}

	vexra::configuration::finalize();
	std::filesystem::remove_all(folder);
	std::filesystem::create_directories(folder);
	const char *extensions[] = {"", ".bk", ".tmp"};
	for (size_t i = 0; i < 3; ++i)
		if (present & (1u << i))
			write_file(file(extensions[i]), texts[i]);
	const auto main_token = token_in(file(""));
	const auto backup_token = token_in(file(".bk"));
	const auto temporary_token = token_in(file(".tmp"));

	vexra::configuration::initialize();
	const std::string token = open_token();
	if (present & 1) {
		if (main_token) {
			check(token == *main_token, "a readable config.json was not what the store read");
		} else {
			check(std::filesystem::exists(file(".unreadable")), "the unreadable config.json was not kept");
			check(read_file(file(".unreadable")) == texts[0], "the kept config.json is not the original");
			check(token == backup_token.value_or(""), "the store did not fall back to the backup");
		}
	} else if (temporary_token) {
		// A whole temporary file holds the change that was being saved: newer than the backup.
		check(token == *temporary_token, "a missing config.json was not replaced by its temporary file");
	} else if (backup_token) {
		check(token == *backup_token, "a missing config.json was not replaced by its backup");
	} else {
		check(token.empty(), "settings came from nowhere");
	}

	read_keys();
	vexra::configuration::instance()->save();
	const std::string saved = read_file(file(""));
	check(!nlohmann::json::parse(saved, nullptr, false).is_discarded(), "the saved config.json is not JSON");
	check(token_in(file("")) == token, "the saved config.json does not read back");
	for (const auto &entry : std::filesystem::directory_iterator(folder)) {
		const std::string name = entry.path().filename().string();
		check(name == "config.json" || name == "config.json.bk" || name == "config.json.tmp" ||
			      name == "config.json.unreadable",
		      "the store left '" + name + "'");
	}
	return 0;
}

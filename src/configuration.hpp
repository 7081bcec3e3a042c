#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <obs.h>

namespace vexra {

// Owns "config.json" in the module's configuration directory. One per process.
class configuration {
public:
	configuration();
	~configuration();

	configuration(const configuration &) = delete;
	configuration &operator=(const configuration &) = delete;

	static void initialize();
	static void finalize();
	static std::shared_ptr<configuration> instance();
	// The open store's settings. Throws when no store is open.
	static std::shared_ptr<obs_data_t> settings();

	// Each caller owns its own reference; all of them name the same settings object.
	std::shared_ptr<obs_data_t> get();
	// Writes the file safely; a failure is logged, and the settings stay for the next save.
	void save();

private:
	std::shared_ptr<obs_data_t> data;
	std::filesystem::path file_path;
};

bool local_theme_enabled();
std::string_view local_theme_name();
std::string_view local_theme_path();

} // namespace vexra

#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <obs.h>

namespace vexra {

class configuration;

// The settings object, under the store's lock for as long as this lives. Threads other than the user
// interface's (the update check, the token request) read settings too, and an obs_data_t is not safe across
// threads: every access goes through one of these. Keep it short, and never wait for another thread
// while holding it.
class settings_access {
public:
	explicit settings_access(std::shared_ptr<configuration> store);
	obs_data_t *get() const { return _data; }
	// Lets go early.
	void reset();

private:
	std::shared_ptr<configuration> _store;
	std::unique_lock<std::recursive_mutex> _lock;
	obs_data_t *_data = nullptr;
};

// Owns "config.json" in the module's configuration directory. One per process.
class configuration : public std::enable_shared_from_this<configuration> {
public:
	configuration();
	~configuration();

	configuration(const configuration &) = delete;
	configuration &operator=(const configuration &) = delete;

	static void initialize();
	static void finalize();
	static std::shared_ptr<configuration> instance();
	// The open store's settings. Throws when no store is open.
	static settings_access settings();

	// All accesses name the same settings object.
	settings_access get();
	// Writes the file safely: a failure (a full disk) is logged once, changes nothing on disk, and the
	// settings stay for the next save.
	void save();

private:
	friend class settings_access;
	std::recursive_mutex lock;
	std::shared_ptr<obs_data_t> data;
	std::filesystem::path file_path;
};

bool local_theme_enabled();
std::string local_theme_name();
std::string local_theme_path();

} // namespace vexra

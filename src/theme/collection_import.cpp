#include "theme/collection_import.hpp"

#include <exception>
#include <set>
#include <system_error>

#include <obs-frontend-api.h>
#include <util/util.hpp>

#include "frontend/obs_words.hpp"
#include "log.hpp"
#include "theme/install_error.hpp"
#include "theme/scene_import.hpp"
#include "util/json_file.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::theme {
namespace {
constexpr auto switch_poll = std::chrono::milliseconds(100);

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

// The module's configuration folder lies two levels below OBS's own, and OBS keeps its scene collections
// in "basic/scenes" there; the theme folder is two below the module's.
std::filesystem::path scenes_folder_of(const std::filesystem::path &theme_folder)
{
	return std::filesystem::absolute(theme_folder / ".." / ".." / ".." / ".." / "basic" / "scenes")
		.lexically_normal();
}
} // namespace

collection_import::collection_import(OBSDataAutoRelease data, std::string theme_name,
				     std::filesystem::path theme_folder, QObject *parent)
	: QObject(parent),
	  _data(std::move(data)),
	  _theme_name(std::move(theme_name)),
	  _theme_folder(std::move(theme_folder))
{
	_poll.setInterval(switch_poll);
	connect(&_poll, &QTimer::timeout, this, &collection_import::poll_switch);
}

void collection_import::start()
{
	_running = true;
	try {
		_collection = unique_collection_name(scene_collection_names(), _theme_name);
		obs_data_set_string(_data, "name", _collection.c_str());
		const auto scenes = scenes_folder_of(_theme_folder);
		const auto planned_file = unique_collection_file(scenes, file_safe_name(_collection));
		_previous = current_scene_collection();
		const auto known_files = collection_files(scenes);
		if (!obs_frontend_add_scene_collection(_collection.c_str()))
			throw install_error("Failed to install theme, OBS did not create the scene collection '" +
						    _collection + "'.",
					    "ThemeInstaller.Error.AddCollection", {_collection});
		_added = true;
		// The file the front-end chose for the new collection is the one it loads the collection from.
		_collection_file = new_collection_file(scenes, _collection, known_files);
		if (_collection_file.empty())
			_collection_file = planned_file;
		// The collection is written while it is not current, so the front-end cannot overwrite it.
		switch_then(_previous, &collection_import::write_collection);
	} catch (const std::exception &failure) {
		fail(failure);
	}
}

void collection_import::switch_then(const std::string &wanted, void (collection_import::*next)())
{
	_wanted = wanted;
	_next = next;
	_deadline = std::chrono::steady_clock::now() + switch_limit;
	obs_frontend_set_current_scene_collection(wanted.c_str());
	poll_switch();
}

void collection_import::poll_switch()
{
	if (!_running || !_next)
		return;
	if (current_scene_collection() == _wanted) {
		_poll.stop();
		auto next = std::exchange(_next, nullptr);
		try {
			(this->*next)();
		} catch (const std::exception &failure) {
			fail(failure);
		}
		return;
	}
	if (std::chrono::steady_clock::now() >= _deadline) {
		_poll.stop();
		_next = nullptr;
		fail(install_error("Failed to install theme, OBS did not switch to the scene collection '" + _wanted +
					   "' in time.",
				   "ThemeInstaller.Error.Switch", {_wanted}));
		return;
	}
	if (!_poll.isActive())
		_poll.start();
}

void collection_import::write_collection()
{
	if (const std::string failure = util::save_json_file(_data, _collection_file, ".tmp", ".bk"); !failure.empty())
		throw install_error("Failed to install theme, unable to write output file (" + failure + ").",
				    "ThemeInstaller.Error.WriteCollection", {_collection});
	_written = true;
	switch_then(_collection, &collection_import::finish);
}

void collection_import::finish()
{
	obs_frontend_save();
	_running = false;
	emit imported(QString::fromStdString(_collection));
}

void collection_import::fail(const std::exception &failure)
{
	_running = false;
	VEXRA_LOG(LOG_ERROR, "Installation of Theme '%s' failed due to error: %s",
		  util::escape_for_log(_theme_name).c_str(), util::escape_for_log(failure.what()).c_str());
	remove_unwritten_theme();
	const auto *known = dynamic_cast<const install_error *>(&failure);
	std::string message = known ? known->user_text()
				    : install_error::format("ThemeInstaller.Error.Other", {failure.what()});
	if (left_empty_collection())
		message += " " + install_error::format("ThemeInstaller.Error.EmptyCollectionLeft",
						       {_collection,
							frontend::obs_words::scene_collection_menu().toStdString(),
							frontend::obs_words::remove_collection_entry().toStdString()});
	emit failed(QString::fromStdString(message));
}

void collection_import::abandon()
{
	if (!_running)
		return;
	_running = false;
	_poll.stop();
	_next = nullptr;
	// No switch now: the front-end is closing, and would store whatever it switched to as the user's.
	left_empty_collection();
	remove_unwritten_theme();
}

// The front-end's API has no call that removes a scene collection (OBS 29 to 32): the user is told.
bool collection_import::left_empty_collection() const
{
	if (!_added || _written)
		return false;
	VEXRA_LOG(LOG_WARNING,
		  "The empty scene collection '%s' made for Theme '%s' stays in OBS; Scene Collection → Remove, with "
		  "that collection open, takes it away.",
		  util::escape_for_log(_collection).c_str(), util::escape_for_log(_theme_name).c_str());
	return true;
}

// No collection refers to the theme's files until its file is written. A large theme takes a while to
// delete: not here, on the user-interface thread.
void collection_import::remove_unwritten_theme()
{
	if (!_written)
		emit theme_unused();
}

void remove_unused_theme(const std::filesystem::path &folder)
{
	std::error_code error;
	std::filesystem::remove_all(folder, error);
	if (error)
		VEXRA_LOG(LOG_WARNING, "Cannot remove the theme folder '%s' of an installation that did not end: %s",
			  util::escape_for_log(util::utf8(folder)).c_str(), error.message().c_str());
}

std::filesystem::path scene_collections_folder(const std::filesystem::path &theme_folder)
{
	return scenes_folder_of(theme_folder);
}

} // namespace vexra::theme

#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <QObject>
#include <QString>
#include <QTimer>

#include <obs.hpp>

namespace vexra::theme {

// Makes a prepared theme a scene collection of OBS, on the user-interface thread, where the front-end
// lives: adds a collection under a free name, switches back to the one the user had while its file is
// written (the front-end would overwrite the file of the current one), and then to the theme. A switch the
// front-end makes later is waited for with a timer, never by blocking. Ends with exactly one of imported
// or failed. A failure that leaves the front-end's new collection empty says so, and how to remove it.
class collection_import : public QObject {
	Q_OBJECT

public:
	// `data`: the theme's collection with every placeholder filled; `theme_folder`: where its files are.
	collection_import(OBSDataAutoRelease data, std::string theme_name, std::filesystem::path theme_folder,
			  QObject *parent);

	void start();
	bool running() const { return _running; }
	// OBS closes: nothing more is asked of the front-end. A theme whose collection was never written goes
	// again (theme_unused); the empty collection the front-end may have made stays, since it offers no way
	// to remove one, and the log says so.
	void abandon();

	// A switch is a moment's work for the front-end; one that has not happened by then never will.
	static constexpr std::chrono::milliseconds switch_limit{30000};

signals:
	void imported(QString collection);
	// `message` says in the user's language what went wrong.
	void failed(QString message);
	// No collection will use the theme's folder (its collection was never written): whoever made the import
	// removes it, away from the user-interface thread. Comes before failed, and when abandoned.
	void theme_unused();

private:
	void switch_then(const std::string &wanted, void (collection_import::*next)());
	void poll_switch();
	void write_collection();
	void finish();
	void fail(const std::exception &failure);
	void remove_unwritten_theme();
	// Whether the front-end made the collection and the theme never got into it; says so in the log.
	bool left_empty_collection() const;

	OBSDataAutoRelease _data;
	const std::string _theme_name;
	const std::filesystem::path _theme_folder;
	std::string _collection;
	std::string _previous;
	std::filesystem::path _collection_file;
	bool _running = false;
	bool _added = false;
	bool _written = false;

	QTimer _poll;
	std::string _wanted;
	void (collection_import::*_next)() = nullptr;
	std::chrono::steady_clock::time_point _deadline;
};

// Removes the folder of a theme that no collection uses (an installation that did not end), on the thread
// that calls, which is a worker's; a failure is logged.
void remove_unused_theme(const std::filesystem::path &folder);

// Where the front-end keeps the scene collection files that may refer to the theme in `theme_folder`.
std::filesystem::path scene_collections_folder(const std::filesystem::path &theme_folder);

} // namespace vexra::theme

#include "theme/installed_themes.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>

#include <QByteArray>
#include <QFileInfo>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <obs-frontend-api.h>
#include <obs.hpp>
#include <util/util.hpp>

#include "log.hpp"
#include "platform/folder_removal.hpp"
#include "platform/new_name.hpp"
#include "theme/collection_import.hpp"
#include "theme/install_paths.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::theme {
namespace fs = std::filesystem;

namespace {
// A removal moves the theme's folder into a folder of this ending in the hidden installing folder.
constexpr char removing_ending[] = ".removing";
// The backup OBS keeps of a collection file, and loads when the file itself is damaged.
constexpr char collection_backup_ending[] = ".bak";
// Only this many failures of one removal are logged; the first is shown.
constexpr size_t logged_failures = 20;

// Every removal and what earlier ones left are handled by one worker at a time in this process: a survey
// at start and the dialog's may run together.
std::mutex &removal_lock()
{
	static std::mutex lock;
	return lock;
}

bool stop_now(const stop_request &stop)
{
	return stop && stop();
}

QString folded(const std::string &text)
{
	return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toCaseFolded();
}

bool ascii_contains_nocase(std::string_view text, std::string_view word)
{
	auto same = [](char a, char b) {
		return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
	};
	return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

// Every path into a theme folder passes through the folder named "themes".
bool may_name_a_theme(std::string_view text)
{
	return ascii_contains_nocase(text, "themes");
}

// A path as the comparison sees it: in any case (Windows and macOS do not tell cases apart, and no two theme
// folders differ only in case), with either separator, and repeated separators as one.
QString comparable(const QString &text)
{
	QString result = text.toCaseFolded();
	result.replace('\\', '/');
	QString collapsed;
	collapsed.reserve(result.size());
	for (QChar c : result)
		if (c != '/' || !collapsed.endsWith('/'))
			collapsed.append(c);
	return collapsed;
}

// A comparable text with "." and ".." worked out as in a path, which is how an installation judges where a
// path leads: ".../themes/Neon/../Base/logo.png" names Base.
QString dot_names_resolved(const QString &text)
{
	QStringList names;
	for (const QString &name : text.split('/')) {
		if (name == ".")
			continue;
		if (name == ".." && !names.isEmpty() && names.last() != "..")
			names.removeLast();
		else
			names << name;
	}
	return names.join('/');
}

// Finds which theme folders texts refer to. A theme folder is known by its last three names ("vexra",
// "themes", the theme's), so that a collection that reaches it through another spelling of the
// configuration folder (a link, a moved home, another drive letter) still counts; a text counts when those
// names stand whole in it and a separator or the end follows, so "Neon Night" is not taken for "Neon Night (1)".
class reference_finder {
public:
	explicit reference_finder(const std::vector<fs::path> &folders)
	{
		for (const auto &folder : folders) {
			const fs::path themes = folder.parent_path();
			const std::string tail = util::utf8(themes.parent_path().filename()) + "/" +
						 util::utf8(themes.filename()) + "/" + util::utf8(folder.filename());
			needles.push_back(comparable(QString::fromStdString(tail)));
		}
	}

	size_t size() const { return needles.size(); }

	// Marks in `found` each folder the text refers to, as written or percent-decoded (a file address), and
	// with its "." and ".." worked out.
	void scan(std::string_view text, std::vector<bool> &found) const
	{
		if (!may_name_a_theme(text))
			return;
		const QByteArray bytes(text.data(), static_cast<int>(text.size()));
		scan_path(comparable(QString::fromUtf8(bytes)), found);
		if (text.find('%') != std::string_view::npos)
			scan_path(comparable(QUrl::fromPercentEncoding(bytes)), found);
	}

private:
	// Windows works out the dots of a path before it looks at any folder: ".../Neon/../Base/logo.png" needs
	// no Neon there. Elsewhere the system walks through every name as written, so a path through a theme's
	// folder needs that folder too: removing Neon would break it.
	void scan_path(const QString &text, std::vector<bool> &found) const
	{
		const bool dots = text.contains("/.");
#ifdef _WIN32
		scan_comparable(dots ? dot_names_resolved(text) : text, found);
#else
		scan_comparable(text, found);
		if (dots)
			scan_comparable(dot_names_resolved(text), found);
#endif
	}

	void scan_comparable(const QString &text, std::vector<bool> &found) const
	{
		for (size_t i = 0; i < needles.size(); ++i) {
			if (found[i])
				continue;
			const QString &needle = needles[i];
			for (int at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
				const int end = at + needle.size();
				const bool starts = at == 0 || text[at - 1] == '/';
				const bool ends = end == text.size() || text[end] == '/';
				if (starts && ends) {
					found[i] = true;
					break;
				}
			}
		}
	}

	std::vector<QString> needles;
};

// Reads a collection file event by event: every text, and the collection's own name at the top.
class collection_reader : public nlohmann::json_sax<nlohmann::json> {
public:
	collection_reader(const reference_finder &finder, std::vector<bool> &found, const stop_request &stop)
		: finder(finder),
		  found(found),
		  stop(stop)
	{
	}

	std::string name;
	bool stopped = false;

	bool null() override { return value(); }
	bool boolean(bool) override { return value(); }
	bool number_integer(number_integer_t) override { return value(); }
	bool number_unsigned(number_unsigned_t) override { return value(); }
	bool number_float(number_float_t, const string_t &) override { return value(); }
	bool binary(binary_t &) override { return value(); }
	bool string(string_t &text) override
	{
		if (name_follows && depth == 1)
			name = text;
		finder.scan(text, found);
		return value() && go_on();
	}
	bool start_object(std::size_t) override
	{
		value();
		++depth;
		return true;
	}
	bool end_object() override
	{
		--depth;
		return true;
	}
	bool start_array(std::size_t) override
	{
		value();
		++depth;
		return true;
	}
	bool end_array() override
	{
		--depth;
		return true;
	}
	bool key(string_t &text) override
	{
		name_follows = depth == 1 && text == "name";
		finder.scan(text, found);
		return true;
	}
	bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
	{
		return false;
	}

private:
	bool value()
	{
		name_follows = false;
		return true;
	}
	// Asked now and then: a collection can hold a great many texts.
	bool go_on()
	{
		if (++texts % 1024 == 0 && stop_now(stop))
			stopped = true;
		return !stopped;
	}

	const reference_finder &finder;
	std::vector<bool> &found;
	const stop_request &stop;
	int depth = 0;
	bool name_follows = false;
	size_t texts = 0;
};

bool read_whole_file(const fs::path &path, std::string &content)
{
	std::ifstream file(path, std::ios::binary);
	if (!file)
		return false;
	content.assign(std::istreambuf_iterator<char>(file), {});
	return !file.bad();
}

bool regular_file_at(const fs::path &path)
{
	std::error_code error;
	return fs::is_regular_file(path, error); // a link to a file counts: OBS reads through it
}

// A collection file that is no JSON: its texts as they stand, with JSON's escapes of the separators undone.
std::string lenient_text(std::string content)
{
	std::string result;
	result.reserve(content.size());
	for (size_t i = 0; i < content.size(); ++i) {
		if (content[i] == '\\' && i + 1 < content.size() && (content[i + 1] == '\\' || content[i + 1] == '/'))
			++i;
		result.push_back(content[i]);
	}
	return result;
}

struct collection_file_reading {
	std::string name;
	bool readable = false;
	bool damaged = false;
	bool stopped = false;
};

// Marks in `found` the folders the collection file refers to.
collection_file_reading read_collection_file(const fs::path &path, const reference_finder &finder,
					     std::vector<bool> &found, const stop_request &stop)
{
	collection_file_reading reading;
	std::string content;
	if (!read_whole_file(path, content)) {
		VEXRA_LOG(LOG_WARNING, "Cannot read the scene collection file '%s' to see which themes it uses.",
			  util::escape_for_log(util::utf8(path)).c_str());
		return reading;
	}
	reading.readable = true;
	collection_reader reader(finder, found, stop);
	if (nlohmann::json::sax_parse(content, &reader) || reader.stopped) {
		reading.name = reader.name;
		reading.stopped = reader.stopped;
		return reading;
	}
	// OBS loads the backup of a damaged file: the themes of both count, and whatever the damaged file still
	// names.
	reading.damaged = true;
	reading.name = reader.name;
	finder.scan(lenient_text(std::move(content)), found);
	fs::path backup = path;
	backup += collection_backup_ending;
	std::string backup_content;
	if (regular_file_at(backup) && read_whole_file(backup, backup_content)) {
		collection_reader backup_reader(finder, found, stop);
		if (!nlohmann::json::sax_parse(backup_content, &backup_reader) && !backup_reader.stopped)
			finder.scan(lenient_text(std::move(backup_content)), found);
		reading.stopped = backup_reader.stopped;
		if (reading.name.empty())
			reading.name = backup_reader.name;
	}
	VEXRA_LOG(LOG_WARNING,
		  "The scene collection file '%s' is damaged; the themes it still names count as used by it.",
		  util::escape_for_log(util::utf8(path)).c_str());
	return reading;
}

bool json_file_name(const fs::path &path)
{
	return folded(util::utf8(path.extension())) == ".json";
}

std::vector<fs::path> collection_files_in(const fs::path &scenes)
{
	std::vector<fs::path> files;
	std::error_code error;
	for (fs::directory_iterator it(scenes, error), end; !error && it != end; it.increment(error))
		if (json_file_name(it->path()) && regular_file_at(it->path()))
			files.push_back(it->path());
	if (error && error != std::errc::no_such_file_or_directory)
		VEXRA_LOG(LOG_WARNING, "Cannot list the scene collection files in '%s': %s",
			  util::escape_for_log(util::utf8(scenes)).c_str(), error.message().c_str());
	std::sort(files.begin(), files.end());
	return files;
}

void add_user(std::vector<collection_user> &users, collection_user user)
{
	if (std::find(users.begin(), users.end(), user) == users.end())
		users.push_back(std::move(user));
}

void collect_texts(obs_data_t *data, std::vector<std::string> &texts);

void collect_texts(obs_data_array_t *array, std::vector<std::string> &texts)
{
	const size_t count = obs_data_array_count(array);
	for (size_t i = 0; i < count; ++i) {
		OBSDataAutoRelease item = obs_data_array_item(array, i);
		if (item)
			collect_texts(item, texts);
	}
}

void collect_texts(obs_data_t *data, std::vector<std::string> &texts)
{
	for (obs_data_item_t *item = obs_data_first(data); item; obs_data_item_next(&item)) {
		switch (obs_data_item_gettype(item)) {
		case OBS_DATA_STRING: {
			const char *text = obs_data_item_get_string(item);
			if (text && may_name_a_theme(text))
				texts.emplace_back(text);
			break;
		}
		case OBS_DATA_OBJECT: {
			OBSDataAutoRelease object = obs_data_item_get_obj(item);
			if (object)
				collect_texts(object, texts);
			break;
		}
		case OBS_DATA_ARRAY: {
			OBSDataArrayAutoRelease array = obs_data_item_get_array(item);
			if (array)
				collect_texts(array, texts);
			break;
		}
		default:
			break;
		}
	}
}

void collect_source_texts(obs_source_t *source, std::vector<std::string> &texts)
{
	OBSDataAutoRelease settings = obs_source_get_settings(source);
	if (settings)
		collect_texts(settings, texts);
}

void log_removal_failures(const std::string &theme, const std::vector<platform::removal_failure> &failures)
{
	for (size_t i = 0; i < failures.size() && i < logged_failures; ++i)
		VEXRA_LOG(LOG_WARNING, "Removing Theme '%s': cannot remove '%s': %s",
			  util::escape_for_log(theme).c_str(),
			  util::escape_for_log(util::utf8(failures[i].path)).c_str(),
			  util::escape_for_log(failures[i].error.message()).c_str());
	if (failures.size() > logged_failures)
		VEXRA_LOG(LOG_WARNING, "Removing Theme '%s': %zu more cannot be removed.",
			  util::escape_for_log(theme).c_str(), failures.size() - logged_failures);
}

// A removal holds the theme's folder, under its own name, in a folder of its own; on a disk too full for
// that folder, the theme's folder itself takes the holder's name.
constexpr char holder_prefix[] = "theme.";
constexpr char bare_holder_prefix[] = "folder.";

// The theme's name in what a removal left, or the holder's own when it no longer tells.
std::string theme_in(const fs::path &left)
{
	const std::string holder = util::utf8(left.filename());
	if (holder.rfind(holder_prefix, 0) != 0)
		return holder;
	std::error_code error;
	for (fs::directory_iterator it(left, error), end; !error && it != end; it.increment(error))
		return util::utf8(it->path().filename());
	return holder;
}

// Moves the theme's folder out of the themes folder with one rename, and returns the folder to delete.
fs::path move_out(const fs::path &folder, const fs::path &installing, const std::string &name, std::error_code &error)
{
	const std::string unique = unique_suffix();
	const fs::path holder = installing / fs::u8path(holder_prefix + unique + removing_ending);
	fs::create_directories(holder, error);
	if (!error) {
		error = platform::rename_to_new_name(folder, holder / fs::u8path(name));
		if (!error)
			return holder;
		std::error_code ignored;
		fs::remove(holder, ignored);
		return {};
	}
	// No room for one more folder: the space is what the user wants back, so the theme's folder goes as is.
	const fs::path bare = installing / fs::u8path(bare_holder_prefix + unique + removing_ending);
	std::error_code made_error;
	fs::create_directories(installing, made_error);
	error = platform::rename_to_new_name(folder, bare);
	return error ? fs::path() : bare;
}

// A name the listing could have given: one component, not hidden.
bool plain_folder_name(const std::string &name)
{
	return !name.empty() && name.front() != '.' && name.find_first_of("/\\") == std::string::npos;
}
} // namespace

bool collection_user::operator<(const collection_user &other) const
{
	const int order = folded(name).compare(folded(other.name));
	return order != 0 ? order < 0 : name < other.name;
}

bool collection_user::operator==(const collection_user &other) const
{
	return name == other.name;
}

frontend_collections frontend_collections_now()
{
	frontend_collections now;
	BPtr<char> current = obs_frontend_get_current_scene_collection();
	now.current = current ? current.Get() : "";
	// Every source libobs holds: inputs, scenes, filters and the front-end's private ones (transitions).
	obs_enum_all_sources(
		[](void *param, obs_source_t *source) {
			auto *texts = static_cast<std::vector<std::string> *>(param);
			collect_source_texts(source, *texts);
			return true;
		},
		&now.current_texts);
	return now;
}

theme_places module_theme_places()
{
	return {themes_folder(), installing_folder()};
}

std::vector<installed_theme> list_installed_themes(const fs::path &themes, std::string &failure)
{
	std::vector<installed_theme> found;
	std::error_code error;
	for (fs::directory_iterator it(themes, error), end; !error && it != end; it.increment(error)) {
		std::error_code status_error;
		const std::string name = util::utf8(it->path().filename());
		// An installation never makes a hidden name, a link or a file here.
		if (!plain_folder_name(name) || it->symlink_status(status_error).type() != fs::file_type::directory)
			continue;
		installed_theme theme;
		theme.name = name;
		theme.folder = it->path();
		const QFileInfo info(QString::fromStdString(util::utf8(it->path())));
		theme.installed = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
		found.push_back(std::move(theme));
	}
	if (error && error != std::errc::no_such_file_or_directory)
		failure = error.message();
	std::sort(found.begin(), found.end(), [](const installed_theme &a, const installed_theme &b) {
		const int order = folded(a.name).compare(folded(b.name));
		return order != 0 ? order < 0 : a.name < b.name;
	});
	return found;
}

bool folder_size(const fs::path &folder, uint64_t &size, const stop_request &stop)
{
	size = 0;
	std::error_code error;
	for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
	     !error && it != end; it.increment(error)) {
		if (stop_now(stop))
			return false;
		std::error_code status_error;
		if (it->symlink_status(status_error).type() != fs::file_type::regular)
			continue;
		std::error_code size_error;
		const auto bytes = it->file_size(size_error);
		if (!size_error)
			size += bytes;
	}
	return true;
}

std::vector<std::vector<collection_user>> find_users(const std::vector<fs::path> &folders,
						     const frontend_collections &frontend, const stop_request &stop,
						     bool &stopped)
{
	stopped = false;
	std::vector<std::vector<collection_user>> users(folders.size());
	if (folders.empty())
		return users;
	const reference_finder finder(folders);

	for (const auto &file : collection_files_in(scene_collections_folder(folders.front()))) {
		if (stop_now(stop)) {
			stopped = true;
			return users;
		}
		std::vector<bool> found(folders.size(), false);
		const auto reading = read_collection_file(file, finder, found, stop);
		if (reading.stopped) {
			stopped = true;
			return users;
		}
		if (!reading.readable)
			continue;
		// Named as OBS lists it: by the name the file gives, else by the file's own name.
		const collection_user user{reading.name.empty() ? util::utf8(file.stem()) : reading.name};
		for (size_t i = 0; i < folders.size(); ++i)
			if (found[i])
				add_user(users[i], user);
	}

	// What the front-end holds now may be newer than the current collection's file.
	std::vector<bool> found(folders.size(), false);
	for (const auto &text : frontend.current_texts)
		finder.scan(text, found);
	for (size_t i = 0; i < folders.size(); ++i)
		if (found[i])
			add_user(users[i], {frontend.current.empty() ? std::string("?") : frontend.current});
	for (auto &list : users)
		std::sort(list.begin(), list.end());
	return users;
}

bool survey_themes(std::vector<installed_theme> &themes, const frontend_collections &frontend, const stop_request &stop)
{
	std::vector<fs::path> folders;
	for (const auto &theme : themes)
		folders.push_back(theme.folder);
	bool stopped = false;
	auto users = find_users(folders, frontend, stop, stopped);
	if (stopped)
		return false;
	for (size_t i = 0; i < themes.size(); ++i) {
		if (!folder_size(themes[i].folder, themes[i].size, stop))
			return false;
		themes[i].users = std::move(users[i]);
		themes[i].surveyed = true;
	}
	return true;
}

std::vector<unfinished_removal> finish_removals(const fs::path &installing, const stop_request &stop)
{
	std::lock_guard guard(removal_lock());
	std::vector<unfinished_removal> unfinished;
	std::vector<fs::path> left;
	std::error_code error;
	for (fs::directory_iterator it(installing, error), end; !error && it != end; it.increment(error)) {
		const std::string name = util::utf8(it->path().filename());
		std::error_code status_error;
		if (name.size() > sizeof removing_ending - 1 &&
		    name.compare(name.size() - (sizeof removing_ending - 1), std::string::npos, removing_ending) == 0 &&
		    it->symlink_status(status_error).type() == fs::file_type::directory)
			left.push_back(it->path());
	}
	for (const auto &folder : left) {
		const std::string theme = theme_in(folder);
		const auto removal = platform::remove_folder_tree(folder, stop);
		if (removal.stopped)
			break;
		if (removal.complete()) {
			VEXRA_LOG(LOG_INFO, "Finished removing Theme '%s', which an earlier removal left.",
				  util::escape_for_log(theme).c_str());
			continue;
		}
		log_removal_failures(theme, removal.failures);
		unfinished.push_back(
			{theme, folder, removal.failures.front().path, removal.failures.front().error.message()});
	}
	return unfinished;
}

theme_survey_result survey_installed_themes(const theme_places &places, const frontend_collections &frontend,
					    const stop_request &stop)
{
	theme_survey_result result;
	result.unfinished = finish_removals(places.installing, stop);
	result.themes = list_installed_themes(places.themes, result.failure);
	result.stopped = stop_now(stop) || !survey_themes(result.themes, frontend, stop);
	return result;
}

theme_removal remove_installed_theme(const theme_places &places, const std::string &name,
				     const frontend_collections &frontend, const stop_request &stop)
{
	std::lock_guard guard(removal_lock());
	theme_removal removal;
	removal.theme = name;
	const fs::path folder = places.themes / fs::u8path(name);
	std::error_code error;
	if (!plain_folder_name(name) || fs::symlink_status(folder, error).type() != fs::file_type::directory) {
		removal.result = theme_removal::outcome::missing;
		return removal;
	}

	// Checked now, on the collections as they are at this moment.
	bool stopped = false;
	auto users = find_users({folder}, frontend, stop, stopped);
	if (stopped || !folder_size(folder, removal.freed, stop)) {
		removal.result = theme_removal::outcome::stopped;
		return removal;
	}
	if (!users.front().empty()) {
		removal.result = theme_removal::outcome::in_use;
		removal.users = std::move(users.front());
		return removal;
	}

	if (stop_now(stop)) {
		removal.result = theme_removal::outcome::stopped;
		return removal;
	}
	// Out of the themes folder with one rename: from here on it is no theme, whatever happens.
	const fs::path holder = move_out(folder, places.installing, name, error);
	if (holder.empty()) {
		removal.result = theme_removal::outcome::failed;
		removal.file = folder;
		removal.reason = error.message();
		VEXRA_LOG(LOG_WARNING,
			  "Cannot remove Theme '%s': its folder cannot be moved out of the themes folder: %s",
			  util::escape_for_log(name).c_str(), util::escape_for_log(removal.reason).c_str());
		return removal;
	}
	removal.moved_out = true;
	const auto deleted = platform::remove_folder_tree(holder, stop);
	if (deleted.complete()) {
		removal.result = theme_removal::outcome::removed;
		VEXRA_LOG(LOG_INFO, "Removed Theme '%s' (%s).", util::escape_for_log(name).c_str(),
			  size_for_log(removal.freed).c_str());
		return removal;
	}
	if (deleted.failures.empty()) {
		removal.result = theme_removal::outcome::stopped;
		return removal;
	}
	log_removal_failures(name, deleted.failures);
	removal.result = theme_removal::outcome::failed;
	removal.file = deleted.failures.front().path;
	removal.reason = deleted.failures.front().error.message();
	return removal;
}

fs::path set_aside_theme(const fs::path &folder, const fs::path &installing, std::error_code &error)
{
	const std::string name = util::utf8(folder.filename());
	// A survey that finishes earlier removals meanwhile may take the new, still empty folder for one of theirs.
	constexpr int attempts = 3;
	fs::path set_aside;
	for (int attempt = 0; attempt < attempts && set_aside.empty(); ++attempt) {
		set_aside = move_out(folder, installing, name, error);
		std::error_code status_error;
		if (error != std::errc::no_such_file_or_directory ||
		    !fs::exists(fs::symlink_status(folder, status_error)))
			break;
	}
	return set_aside;
}

platform::folder_removal remove_set_aside_theme(const fs::path &set_aside, const std::string &theme,
						const stop_request &stop)
{
	std::lock_guard guard(removal_lock());
	auto removal = platform::remove_folder_tree(set_aside, stop);
	log_removal_failures(theme, removal.failures);
	return removal;
}

size_in_units in_units(uint64_t bytes)
{
	static const char *const units[] = {"kB", "MB", "GB", "TB"};
	if (bytes < 1000)
		return {static_cast<double>(bytes), 0, "B"};
	double value = static_cast<double>(bytes) / 1000.0;
	size_t unit = 0;
	// 999.95 would show as "1000.0": the next unit says it better.
	while (value >= 999.95 && unit + 1 < std::size(units)) {
		value /= 1000.0;
		++unit;
	}
	return {value, 1, units[unit]};
}

std::string size_for_log(uint64_t bytes)
{
	const auto size = in_units(bytes);
	// Not the process's locale, which Qt may have set to the user's.
	return QLocale::c().toString(size.value, 'f', size.decimals).toStdString() + " " + size.unit;
}

} // namespace vexra::theme

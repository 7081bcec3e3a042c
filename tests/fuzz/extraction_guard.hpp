#pragma once

// Extraction as the installer runs it, watched from outside: the output folder lies in a sandbox folder
// beside files and folders of an earlier theme, and nothing but the output folder may change. No link
// may appear anywhere, and every file written must be one the archive named.
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "theme/install_limits.hpp"
#include "util/zip.hpp"

namespace vexra::fuzz {

// Bounds a run may unpack: the installer's own would let one input write gigabytes.
inline constexpr uint64_t fuzz_entry_limit = 2000;
inline constexpr uint64_t fuzz_unpacked_limit = uint64_t(16) << 20;

class extraction_guard {
public:
	extraction_guard()
		: root(private_folder() / "extraction"),
		  sandbox(root / "themes"),
		  output(sandbox / "out.staging")
	{
		std::filesystem::create_directories(sandbox / "earlier" / "media");
		write_file(sandbox / "earlier" / "data.json", "{\"name\": \"earlier\"}");
		write_file(sandbox / "earlier" / "media" / "intro.webm", std::string(100, 'x'));
		write_file(sandbox / "neighbour.json", "{}");
		write_file(root / "outside.txt", "outside");
		before = snapshot();
	}

	const std::filesystem::path &archive_file() const { return archive; }

	// Extracts `archive_file()` as the installer does; a refused or damaged archive is an expected end.
	void extract()
	{
		std::filesystem::create_directory(output);
		std::set<std::string> named;
		try {
			util::zip reader(archive, output);
			if (reader.file_count() > fuzz_entry_limit)
				return finish(named);
			const auto entries = reader.entries();
			uint64_t total = 0;
			for (const auto &item : entries) {
				total = item.size > UINT64_MAX - total ? UINT64_MAX : total + item.size;
				named.insert(item.path);
			}
			if (total > fuzz_unpacked_limit)
				return finish(named);
			for (const auto &item : entries)
				reader.extract(item, [](size_t, size_t) {});
		} catch (const std::exception &) {
			// Refusals are the reader's job; what they leave behind is checked below.
		}
		finish(named);
	}

private:
	struct state {
		std::filesystem::file_type type;
		uintmax_t size;
		int64_t modified;
		bool operator!=(const state &other) const
		{
			return type != other.type || size != other.size || modified != other.modified;
		}
	};

	static state state_of(const std::filesystem::path &path)
	{
		struct stat info {};
		if (lstat(path.c_str(), &info) != 0)
			fail("cannot lstat " + path.string());
		auto type = std::filesystem::symlink_status(path).type();
		// A folder's time changes with its list of names, which the snapshot compares itself (and the
		// sandbox's with the output folder's coming and going).
		if (S_ISDIR(info.st_mode))
			return {type, 0, 0};
		return {type, static_cast<uintmax_t>(info.st_size),
			static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
	}

	// Everything below the root except the output folder and the archive itself.
	std::map<std::string, state> snapshot() const
	{
		std::map<std::string, state> seen;
		for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)(); ++it) {
			if (it->path() == output) {
				it.disable_recursion_pending();
				continue;
			}
			if (it->path() == archive)
				continue;
			seen.emplace(it->path().lexically_relative(root).string(), state_of(it->path()));
		}
		return seen;
	}

	void finish(const std::set<std::string> &named)
	{
		const auto after = snapshot();
		for (const auto &[path, was] : before) {
			auto now = after.find(path);
			check(now != after.end(), "'" + path + "' outside the output folder was removed");
			check(!(now->second != was), "'" + path + "' outside the output folder was changed");
		}
		for (const auto &[path, now] : after) {
			check(before.count(path) == 1, "'" + path + "' was created outside the output folder");
			check(now.type != std::filesystem::file_type::symlink, "a link '" + path + "' was made");
		}
		// The folders a named path lies in are fine; anything else in the output was never asked for.
		std::set<std::string> allowed(named);
		for (const auto &path : named)
			for (auto parent = std::filesystem::path(path).parent_path(); !parent.empty();
			     parent = parent.parent_path())
				allowed.insert(parent.string());
		for (auto it = std::filesystem::recursive_directory_iterator(output); it != decltype(it)(); ++it) {
			const auto relative = it->path().lexically_relative(output).string();
			check(it->symlink_status().type() != std::filesystem::file_type::symlink,
			      "a link '" + relative + "' was made in the output folder");
			check(allowed.count(relative) == 1, "'" + relative + "' was written but no entry names it");
		}
		std::filesystem::remove_all(output);
	}

	const std::filesystem::path root;
	const std::filesystem::path sandbox;
	const std::filesystem::path output;
	const std::filesystem::path archive = root / "input.zip";
	std::map<std::string, state> before;
};

} // namespace vexra::fuzz

#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <zip.h>

namespace vexra::test {

// One entry of an archive a test makes for itself.
struct archive_entry {
	std::string name;
	std::string content;
	bool directory = false;
	bool stored = false;    // no compression: the bytes appear in the file as they are
	unsigned unix_mode = 0; // non-zero: stored as the entry's Unix mode (0120777 makes a symbolic link)
	uint64_t zeros = 0;     // non-zero: the content is this many zero bytes, made as they are written
};

// A libzip source of `size` zero bytes that holds none of them in memory.
inline zip_int64_t zero_source(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
	struct position {
		uint64_t size;
		uint64_t done;
	};
	auto *at = static_cast<position *>(state);
	switch (command) {
	case ZIP_SOURCE_OPEN:
		at->done = 0;
		return 0;
	case ZIP_SOURCE_READ: {
		const uint64_t count = std::min<uint64_t>(length, at->size - at->done);
		std::memset(data, 0, count);
		at->done += count;
		return static_cast<zip_int64_t>(count);
	}
	case ZIP_SOURCE_STAT: {
		auto *stat = static_cast<zip_stat_t *>(data);
		zip_stat_init(stat);
		stat->size = at->size;
		stat->valid |= ZIP_STAT_SIZE;
		return 0;
	}
	case ZIP_SOURCE_FREE:
		delete at;
		return 0;
	case ZIP_SOURCE_SUPPORTS:
		return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
						      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
	default:
		return 0;
	}
}

inline zip_source_t *zeros_of(zip_t *archive, uint64_t size)
{
	struct position {
		uint64_t size;
		uint64_t done;
	};
	return zip_source_function(archive, zero_source, new position{size, 0});
}

// Writes `entries` into a new zip archive at `path` with libzip's own writing code.
inline void write_archive(const std::filesystem::path &path, const std::vector<archive_entry> &entries)
{
	int error = 0;
	zip_t *archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
	if (!archive)
		throw std::runtime_error("cannot create " + path.string());
	for (auto &entry : entries) {
		zip_int64_t index;
		if (entry.directory) {
			index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
		} else {
			// The entries outlive zip_close, so libzip may read the bytes where they are.
			zip_source_t *source =
				entry.zeros ? zeros_of(archive, entry.zeros)
					    : zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
			index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
			if (index < 0)
				zip_source_free(source);
		}
		if (index < 0) {
			zip_discard(archive);
			throw std::runtime_error("cannot add " + entry.name);
		}
		if (entry.stored)
			zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
		if (entry.unix_mode)
			zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
							 static_cast<zip_uint32_t>(entry.unix_mode) << 16);
	}
	if (zip_close(archive) != 0) {
		std::string reason = zip_strerror(archive);
		zip_discard(archive);
		throw std::runtime_error("cannot write " + path.string() + ": " + reason);
	}
}

} // namespace vexra::test

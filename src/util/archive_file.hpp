#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <zip.h>

namespace vexra::util {

// The archive file as libzip reads it, through a buffer of its own. libzip hands out an entry's data a
// few kilobytes at a time and seeks before each read; straight from the system that is a seek and a read
// call per few kilobytes, here one read per 256 KiB. A read that does not continue the last one (libzip
// checking a local header) fetches only a little, so the checks do not read the whole archive twice.
class archive_file {
public:
	static constexpr size_t read_ahead = 262144;
	static constexpr size_t read_aside = 16384;

	// Empty when the file cannot be opened; errno says why.
	static std::unique_ptr<archive_file> open(const std::filesystem::path &path);

	// A libzip source reading the file; it owns the file from then on and frees it with itself.
	// Null (with `error` set) when libzip cannot make one; the file is then freed here.
	static zip_source_t *make_source(std::unique_ptr<archive_file> file, zip_error_t &error);

	~archive_file();
	archive_file(const archive_file &) = delete;
	archive_file &operator=(const archive_file &) = delete;

private:
	archive_file();

	// libzip's source callback for a seekable, read-only file.
	static zip_int64_t callback(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command);
	zip_int64_t stat(void *data, zip_uint64_t length);
	bool find_size();
	zip_int64_t read(char *out, zip_uint64_t length);
	// Reads `count` bytes at the position into the buffer; false (with the error set) when nothing came.
	bool fill(uint64_t count);

	int descriptor = -1;
	uint64_t size = 0;
	uint64_t position = 0;
	std::unique_ptr<char[]> buffer;
	uint64_t buffered_from = 0;
	uint64_t buffered = 0;
	zip_error_t error;
};

} // namespace vexra::util

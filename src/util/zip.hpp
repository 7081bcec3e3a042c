#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zip.h>

namespace vexra::util {

// One zip archive opened read-only; writes its entries below an output folder on request.
// Entries are streamed through one buffer of block_size, never held in memory whole. Failures are
// util::archive_error (or the file-system error of making a folder).
class zip {
public:
	using progress_handler = std::function<void(size_t total_bytes, size_t done_bytes)>;

	// An entry's data is copied in blocks of this size; progress is called before each.
	static constexpr size_t block_size = 262144;

	// One entry as it will be written.
	struct entry {
		uint64_t index;
		std::string name; // as stored in the archive
		std::string path; // below the output folder, '/' between folders; empty for the folder itself
		uint64_t size;    // as declared; the data is checked against it
		bool directory;
	};

	// Throws archive_error("Failed to read zip file.") when the archive cannot be read.
	zip(std::filesystem::path archive, std::filesystem::path output);
	~zip();

	zip(const zip &) = delete;
	zip &operator=(const zip &) = delete;

	// Entries as stored, directory entries included.
	uint64_t file_count();

	// Every entry's name and kind, checked before anything is written: a name that is unusable on any
	// system, leaves the output folder, differs only in case from an earlier one or names a file twice,
	// and links, are refused. An entry without a name and without data is left out.
	std::vector<entry> entries();

	// Writes one entry of entries() below the output folder, calling `progress` once when the entry is
	// opened and once before each block is copied. The entry is read to its end, so its size and
	// checksum are checked; an entry that fails leaves no file behind.
	void extract(const entry &item, const progress_handler &progress);

	// Checks the name of entry `index` alone and writes it.
	void extract_file(size_t index, const progress_handler &progress);

private:
	zip_t *open_archive(zip_error_t &reason);
	entry describe(uint64_t index);
	bool is_link(uint64_t index);
	[[noreturn]] void refuse_name(const std::string &name, const std::string &reason) const;
	void copy_entry(zip_file_t *file, const entry &item, const std::filesystem::path &target,
			const progress_handler &progress);
	[[noreturn]] void fail_damaged(const entry &item, const char *reason) const;

	std::filesystem::path archive_path;
	std::filesystem::path output_path;
	// Where an entry's blocks pass from libzip to the file, made at the first entry.
	std::unique_ptr<char[]> block;
	zip_t *handle = nullptr;
};

} // namespace vexra::util

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>

#include <zip.h>

namespace vexra::util {

// One zip archive opened read-only; writes its entries below an output folder on request.
// Entries are streamed through one small buffer, never held in memory whole.
class zip {
public:
	using progress_handler = std::function<void(size_t total_bytes, size_t done_bytes)>;

	// Throws std::runtime_error("Failed to read zip file.") when the archive cannot be read.
	zip(std::filesystem::path archive, std::filesystem::path output);
	~zip();

	zip(const zip &) = delete;
	zip &operator=(const zip &) = delete;

	// Entries as stored, directory entries included.
	uint64_t file_count();

	// Writes entry `index` below the output folder, calling `progress` once when the entry is opened
	// and once before each block is copied. Throws on failure; files written so far stay.
	void extract_file(size_t index, const progress_handler &progress);

private:
	std::filesystem::path output_file_for(const char *entry_name) const;
	void copy_entry(zip_file_t *entry, const char *entry_name, uint64_t size, const std::filesystem::path &target,
			const progress_handler &progress);
	[[noreturn]] void fail_damaged(const char *entry_name, const char *reason, std::ofstream &file,
				       const std::filesystem::path &target) const;

	zip_t *handle = nullptr;
	std::filesystem::path archive_path;
	std::filesystem::path output_path;
};

} // namespace vexra::util

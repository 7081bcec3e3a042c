#include "zip.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "log.hpp"
#include "util/utf8.hpp"

namespace vexra::util {
namespace {
constexpr size_t buffer_size = 16384;

bool is_separator(char c)
{
	return c == '/' || c == '\\';
}

// Archives are made on any system and unpacked on any other, so a name is judged by the rules of both:
// no leading separator, no drive, and no ".." that climbs above the top, whichever separator it uses.
bool portable_name_stays_inside(std::string_view name)
{
	if (name.empty() || is_separator(name.front()))
		return false;
	if (name.size() >= 2 && name[1] == ':')
		return false;
	long depth = 0;
	size_t start = 0;
	while (start <= name.size()) {
		size_t end = start;
		while (end < name.size() && !is_separator(name[end]))
			++end;
		std::string_view part = name.substr(start, end - start);
		if (part == "..") {
			if (--depth < 0)
				return false;
		} else if (!part.empty() && part != ".") {
			++depth;
		}
		start = end + 1;
	}
	return true;
}

bool is_inside(const std::filesystem::path &folder, const std::filesystem::path &candidate)
{
	auto base = folder.lexically_normal();
	auto target = candidate.lexically_normal();
	auto b = base.begin();
	auto t = target.begin();
	for (; b != base.end() && !b->empty(); ++b, ++t) {
		if (t == target.end() || *b != *t)
			return false;
	}
	return true;
}
} // namespace

zip::zip(std::filesystem::path archive, std::filesystem::path output)
	: archive_path(std::move(archive)),
	  output_path(std::move(output))
{
	int error = 0;
	handle = zip_open(utf8(archive_path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
	if (error != 0) {
		VEXRA_LOG(LOG_ERROR, "Unzipping file '%s' failed with error code %ld.", utf8(archive_path).c_str(),
			  static_cast<long>(error));
		if (handle)
			zip_discard(handle);
		handle = nullptr;
		throw std::runtime_error("Failed to read zip file.");
	}
}

zip::~zip()
{
	if (handle)
		zip_close(handle);
}

uint64_t zip::file_count()
{
	zip_int64_t count = zip_get_num_entries(handle, ZIP_FL_UNCHANGED);
	return count < 0 ? 0 : static_cast<uint64_t>(count);
}

std::filesystem::path zip::output_file_for(const char *entry_name) const
{
	std::string name = entry_name ? entry_name : "";
	if (!portable_name_stays_inside(name))
		return {};
	auto relative = std::filesystem::u8path(name);
	if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
		return {};
	auto target = output_path / relative;
	if (!is_inside(output_path, target))
		return {};
	return target;
}

void zip::extract_file(size_t index, const progress_handler &progress)
{
	std::shared_ptr<zip_file_t> entry(zip_fopen_index(handle, index, ZIP_FL_UNCHANGED), [](zip_file_t *file) {
		if (file)
			zip_fclose(file);
	});
	if (!entry) {
		VEXRA_LOG(LOG_ERROR, "Failed to extract file index %lld from archive '%s'.",
			  static_cast<long long>(index), utf8(archive_path).c_str());
		throw std::runtime_error("Failed to extract file from archive.");
	}

	zip_stat_t stat;
	zip_stat_init(&stat);
	zip_stat_index(handle, index, ZIP_FL_UNCHANGED, &stat);
	const char *name = (stat.valid & ZIP_STAT_NAME) ? stat.name : "";
	const uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;

	progress(static_cast<size_t>(size), 0);

	auto target = output_file_for(name);
	if (target.empty()) {
		VEXRA_LOG(LOG_ERROR, "Failed to extract file '%s' from archive '%s'.", name,
			  utf8(archive_path).c_str());
		throw std::runtime_error("Failed to extract file.");
	}
	if (target.has_parent_path())
		std::filesystem::create_directories(target.parent_path());

	// A name ending in a separator is a folder, made above; anything else is a file, empty ones included.
	if (!target.has_filename())
		return;
	copy_entry(entry.get(), name, size, target, progress);
}

void zip::fail_damaged(const char *entry_name, const char *reason, std::ofstream &file,
		       const std::filesystem::path &target) const
{
	VEXRA_LOG(LOG_ERROR, "Failed to read file '%s' from archive '%s': %s.", entry_name, utf8(archive_path).c_str(),
		  reason);
	file.close();
	std::error_code ignored;
	std::filesystem::remove(target, ignored);
	throw std::runtime_error("Failed to extract file, the archive is damaged.");
}

void zip::copy_entry(zip_file_t *entry, const char *entry_name, uint64_t size, const std::filesystem::path &target,
		     const progress_handler &progress)
{
	std::ofstream file(target, std::ios::binary | std::ios::trunc);
	if (!file) {
		VEXRA_LOG(LOG_ERROR, "Failed to extract file '%s' from archive '%s'.", entry_name,
			  utf8(archive_path).c_str());
		throw std::runtime_error("Failed to extract file.");
	}

	std::vector<char> buffer(buffer_size);
	for (uint64_t offset = 0; offset < size; offset += buffer_size) {
		progress(static_cast<size_t>(size), static_cast<size_t>(offset));
		zip_int64_t wanted = static_cast<zip_int64_t>(std::min<uint64_t>(buffer_size, size - offset));
		zip_int64_t got = zip_fread(entry, buffer.data(), static_cast<zip_uint64_t>(wanted));
		// A damaged entry must not leave a short file behind that looks like a finished one.
		if (got != wanted)
			fail_damaged(entry_name,
				     got < 0 ? zip_error_strerror(zip_file_get_error(entry)) : "unexpected end of data",
				     file, target);
		file.write(buffer.data(), got);
	}
	// libzip checks the entry's checksum when it reaches the end of the data: one more read gets there.
	char probe = 0;
	zip_int64_t beyond = size > 0 ? zip_fread(entry, &probe, 1) : 0;
	if (beyond != 0) {
		const char *reason = beyond < 0 ? zip_error_strerror(zip_file_get_error(entry))
						: "more data than its size";
		fail_damaged(entry_name, reason, file, target);
	}
	file.close();
	if (!file) {
		VEXRA_LOG(LOG_ERROR, "Failed to write file '%s' from archive '%s'.", entry_name,
			  utf8(archive_path).c_str());
		throw std::runtime_error("Failed to extract file.");
	}
}

} // namespace vexra::util

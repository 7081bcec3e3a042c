/*
 * Opens an archive through libzip, turns its entries into checked descriptions and streams their
 * data to files. The constructor obtains the handle that the later calls share. entries() passes
 * each index through describe(), which judges an entry by itself, and then through name_register,
 * which compares it with the earlier ones. extract() does no name checks of its own, so its
 * argument should come from entries(); extract_file() runs describe() for its single index. The
 * handle and the copy buffer belong to the object, so two extractions on one object must not
 * overlap.
 */
#include "util/zip.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <QString>

#include "log.hpp"
#include "util/archive_error.hpp"
#include "util/archive_file.hpp"
#include "util/entry_name.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::util {
namespace {
// The file type bits of a Unix mode, as zip tools store them in the upper half of the external attributes.
constexpr zip_uint32_t unix_type_mask = 0170000;
constexpr zip_uint32_t unix_link = 0120000;

using entry_handle = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// Reads errno before anything else can change it. The write and close steps set errno to 0 first,
// so a stream failure that leaves it untouched gives "write error" and not the reason of some
// earlier call.
std::string system_reason()
{
	const int error = errno;
	return error != 0 ? std::generic_category().message(error) : "write error";
}

// The way Windows and macOS compare names: without regard to case.
std::string folded(const std::string &path)
{
	// The result serves only as a lookup key: "Art/A.PNG" and "art/a.png" both give "art/a.png".
	return QString::fromUtf8(path.data(), static_cast<int>(path.size())).toCaseFolded().toStdString();
}

// What each folded path of the archive is, spelled as the archive first spelled it.
class name_register {
public:
	// Empty when the path may be added; otherwise why not.
	std::string add(const std::string &path, bool directory)
	{
		// Registers the parents as folders before the path itself: "a/b/c.png" adds "a", then
		// "a/b", then the file. This catches a file "a" next to "a/b", and "Art/x" next to
		// "art/y", even when the archive has no entries for the folders.
		for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
			if (auto clash = add_one(path.substr(0, slash), true); !clash.empty())
				return clash;
		// An empty path is the output folder itself and has nothing to clash with.
		return path.empty() ? std::string() : add_one(path, directory);
	}

private:
	struct known {
		std::string spelling;
		bool directory;
	};

	std::string add_one(const std::string &path, bool directory)
	{
		// emplace leaves an existing element alone, so the first spelling and kind stay the
		// measure for later paths.
		auto [at, added] = paths.emplace(folded(path), known{path, directory});
		if (added)
			return {};
		const known &earlier = at->second;
		if (earlier.spelling != path)
			return "differs only in case from '" + earlier.spelling + "'";
		if (earlier.directory != directory)
			return "names both a file and a folder";
		if (!directory)
			return "names a file a second time";
		// A folder may come up again with the same spelling, since each file below it registers it
		// anew.
		return {};
	}

	std::map<std::string, known> paths;
};
} // namespace

zip::zip(std::filesystem::path archive, std::filesystem::path output)
	: archive_path(std::move(archive)),
	  output_path(std::move(output))
{
	zip_error_t reason;
	zip_error_init(&reason);
	handle = open_archive(reason);
	if (!handle) {
		const int error = zip_error_code_zip(&reason);
		VEXRA_LOG(LOG_ERROR, "Unzipping file '%s' failed with error code %ld.", utf8(archive_path).c_str(),
			  static_cast<long>(error));
		// Copied before zip_error_fini, which may free the text.
		std::string detail = zip_error_strerror(&reason);
		zip_error_fini(&reason);
		// What remains counts as damage, including an archive that fails the consistency checks.
		auto why = error == ZIP_ER_NOZIP ? archive_error::reason::not_an_archive
			   : error == ZIP_ER_NOENT || error == ZIP_ER_OPEN || error == ZIP_ER_READ
				   ? archive_error::reason::unreadable
				   : archive_error::reason::damaged;
		throw archive_error(why, "Failed to read zip file.", detail);
	}
	zip_error_fini(&reason);
}

// Read-only, with the consistency checks: the central directory must agree with every local header.
zip_t *zip::open_archive(zip_error_t &reason)
{
	auto file = archive_file::open(archive_path);
	if (!file) {
		const int system = errno;
		zip_error_set(&reason, system == ENOENT ? ZIP_ER_NOENT : ZIP_ER_OPEN, system);
		return nullptr;
	}
	zip_source_t *source = archive_file::make_source(std::move(file), reason);
	if (!source)
		return nullptr;
	// libzip takes over the source only when opening succeeds; after a failure it is still ours to
	// free.
	zip_t *opened = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &reason);
	if (!opened)
		zip_source_free(source);
	return opened;
}

zip::~zip()
{
	if (handle)
		zip_close(handle);
}

uint64_t zip::file_count()
{
	// A negative count becomes 0; cast to unsigned it would send the loop in entries() through a
	// huge range.
	zip_int64_t count = zip_get_num_entries(handle, ZIP_FL_UNCHANGED);
	return count < 0 ? 0 : static_cast<uint64_t>(count);
}

void zip::refuse_name(const std::string &name, const std::string &reason) const
{
	VEXRA_LOG(LOG_ERROR, "Failed to extract file '%s' from archive '%s'.", escape_for_log(name).c_str(),
		  utf8(archive_path).c_str());
	throw archive_error(archive_error::reason::bad_name, "Failed to extract file.",
			    "'" + escape_for_log(name) + "': " + reason);
}

// Links are never made: a theme is files and folders, and a link could point anywhere.
bool zip::is_link(uint64_t index)
{
	zip_uint8_t system = 0;
	zip_uint32_t attributes = 0;
	if (zip_file_get_external_attributes(handle, index, ZIP_FL_UNCHANGED, &system, &attributes) != 0)
		return false;
	// The upper half is read as a mode only for entries marked as made on Unix. For example,
	// attributes 0xa1ff0000 shift to 0120777, and the mask leaves 0120000, a link.
	return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & unix_type_mask) == unix_link;
}

zip::entry zip::describe(uint64_t index)
{
	zip_stat_t stat;
	zip_stat_init(&stat);
	if (zip_stat_index(handle, index, ZIP_FL_UNCHANGED, &stat) != 0) {
		VEXRA_LOG(LOG_ERROR, "Failed to extract file index %lld from archive '%s'.",
			  static_cast<long long>(index), utf8(archive_path).c_str());
		throw archive_error(archive_error::reason::damaged, "Failed to extract file from archive.",
				    zip_strerror(handle));
	}
	// Fields libzip does not mark as valid fall back to an empty name and size 0. With size 0,
	// copy_entry() refuses the first byte that arrives.
	entry item{index,
		   (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "",
		   {},
		   (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0,
		   false};
	item.directory = names_folder(item.name);
	std::string reason;
	auto path = portable_entry_path(item.name, reason);
	if (!path)
		refuse_name(item.name, reason);
	item.path = *path;
	// An entry without a name passes here, because the callers decide whether to skip it.
	if (item.path.empty() && !item.directory && !item.name.empty())
		refuse_name(item.name, "names no file");
	if (is_link(index))
		refuse_name(item.name, "a symbolic link");
	return item;
}

std::vector<zip::entry> zip::entries()
{
	std::vector<entry> list;
	name_register names;
	const uint64_t count = file_count();
	for (uint64_t index = 0; index < count; ++index) {
		entry item = describe(index);
		// Some tools write an entry without a name; with nothing in it, it is nothing.
		if (item.name.empty() && item.size == 0)
			continue;
		if (item.name.empty())
			refuse_name(item.name, "data without a name");
		if (auto clash = names.add(item.path, item.directory); !clash.empty())
			refuse_name(item.name, clash);
		list.push_back(std::move(item));
	}
	return list;
}

void zip::extract_file(size_t index, const progress_handler &progress)
{
	// Clashes with other entries go unnoticed here, as no name_register is involved.
	entry item = describe(index);
	if (item.name.empty() && item.size == 0)
		return;
	extract(item, progress);
}

void zip::extract(const entry &item, const progress_handler &progress)
{
	// The handle closes the entry on every way out, including an exception from progress or from
	// the copy.
	entry_handle file(zip_fopen_index(handle, item.index, ZIP_FL_UNCHANGED), zip_fclose);
	if (!file) {
		VEXRA_LOG(LOG_ERROR, "Failed to extract file index %lld from archive '%s'.",
			  static_cast<long long>(item.index), utf8(archive_path).c_str());
		throw archive_error(archive_error::reason::damaged, "Failed to extract file from archive.",
				    zip_strerror(handle));
	}

	// Comes before anything is created, so a handler that throws here leaves no folder or file.
	progress(static_cast<size_t>(item.size), 0);

	// item.path must be relative: joining an absolute path would discard output_path. u8path is
	// needed because a plain string would be read in the local code page on Windows.
	const auto target = output_path / std::filesystem::u8path(item.path);
	if (item.directory || item.path.empty()) {
		std::filesystem::create_directories(target);
		return;
	}
	// An archive may list a file before its folder, or not list the folder at all.
	std::filesystem::create_directories(target.parent_path());
	copy_entry(file.get(), item, target, progress);
}

void zip::fail_damaged(const entry &item, const char *reason) const
{
	VEXRA_LOG(LOG_ERROR, "Failed to read file '%s' from archive '%s': %s.", escape_for_log(item.name).c_str(),
		  utf8(archive_path).c_str(), reason);
	throw archive_error(archive_error::reason::damaged, "Failed to extract file, the archive is damaged.",
			    "'" + escape_for_log(item.name) + "': " + reason);
}

// The data is read until libzip reports its end, whatever the header says: only there does libzip
// compare the checksum, and a header that understates the size cannot smuggle in more bytes than were
// counted before extraction began.
void zip::copy_entry(zip_file_t *file, const entry &item, const std::filesystem::path &target,
		     const progress_handler &progress)
{
	// Opened outside the try block, so when opening fails, whatever already stands at the target
	// is not removed.
	std::ofstream output(target, std::ios::binary | std::ios::trunc);
	if (!output) {
		std::string reason = system_reason();
		VEXRA_LOG(LOG_ERROR, "Failed to extract file '%s' from archive '%s'.",
			  escape_for_log(item.name).c_str(), utf8(archive_path).c_str());
		throw archive_error(archive_error::reason::write_failed, "Failed to extract file.", reason);
	}
	try {
		if (!block)
			block = std::make_unique<char[]>(block_size);
		uint64_t done = 0;
		for (;;) {
			// With size 600000 and full blocks, the handler sees 0, 262144 and 524288 here, after
			// the 0 from extract(). The read that finds the end reports nothing, so 600000 itself
			// is not announced.
			if (done < item.size)
				progress(static_cast<size_t>(item.size), static_cast<size_t>(done));
			zip_int64_t got = zip_fread(file, block.get(), block_size);
			if (got < 0)
				fail_damaged(item, zip_error_strerror(zip_file_get_error(file)));
			if (got == 0)
				break;
			// Checked before writing, which keeps done at or below item.size, so the subtraction
			// cannot wrap. With size 10 and 8 bytes done, a read of 5 exceeds the remaining 2 and
			// fails.
			if (static_cast<uint64_t>(got) > item.size - done)
				fail_damaged(item, "more data than its size");
			errno = 0;
			output.write(block.get(), static_cast<std::streamsize>(got));
			if (!output)
				throw archive_error(archive_error::reason::write_failed, "Failed to extract file.",
						    system_reason());
			done += static_cast<uint64_t>(got);
		}
		if (done != item.size)
			fail_damaged(item, "less data than its size");
		errno = 0;
		// Closing flushes what the stream still buffers, so a full disk may show only here.
		output.close();
		if (!output)
			throw archive_error(archive_error::reason::write_failed, "Failed to extract file.",
					    system_reason());
	} catch (...) {
		// Whatever ended the copy (damage, a full disk, a cancel), no part of a file stays behind.
		output.close();
		// The file is closed first because Windows does not remove an open one. The error_code
		// overload keeps a failed removal from replacing the exception that is passed on.
		std::error_code ignored;
		std::filesystem::remove(target, ignored);
		throw;
	}
}

} // namespace vexra::util

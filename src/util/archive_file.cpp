/*
 * Lets libzip read an archive through a descriptor opened here. open() fixes the descriptor and
 * the size, make_source() passes the object to libzip, and from then on callback() answers
 * libzip's commands. Reads go through one buffered window of the file, described by buffered_from
 * and buffered, while position is the logical offset that seeks move. Errors stay in the object
 * until libzip collects them with ZIP_SOURCE_ERROR.
 */
#include "util/archive_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vexra::util {

archive_file::archive_file() : buffer(std::make_unique<char[]>(read_ahead))
{
	zip_error_init(&error);
}

archive_file::~archive_file()
{
	if (descriptor >= 0)
#ifdef _WIN32
		_close(descriptor);
#else
		::close(descriptor);
#endif
	zip_error_fini(&error);
}

std::unique_ptr<archive_file> archive_file::open(const std::filesystem::path &path)
{
	auto file = std::unique_ptr<archive_file>(new archive_file());
	// Not inherited by programs the host starts, as with libzip's own opening.
#ifdef _WIN32
	file->descriptor = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
	file->descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
	// Returning null destroys the object, and its destructor closes a descriptor that was opened.
	if (file->descriptor < 0 || !file->find_size())
		return nullptr;
	return file;
}

zip_source_t *archive_file::make_source(std::unique_ptr<archive_file> file, zip_error_t &error)
{
	zip_source_t *source = zip_source_function_create(&archive_file::callback, file.get(), &error);
	if (source)
		file.release(); // the source's now: freed with it
	return source;
}

zip_int64_t archive_file::callback(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
	auto *file = static_cast<archive_file *>(state);
	switch (command) {
	case ZIP_SOURCE_OPEN:
		file->position = 0;
		return 0;
	case ZIP_SOURCE_READ:
		return file->read(static_cast<char *>(data), length);
	// The descriptor stays open, so libzip can open the source again; it is closed when
	// ZIP_SOURCE_FREE deletes the object.
	case ZIP_SOURCE_CLOSE:
		return 0;
	case ZIP_SOURCE_STAT:
		return file->stat(data, length);
	case ZIP_SOURCE_SEEK: {
		const zip_int64_t target =
			zip_source_seek_compute_offset(file->position, file->size, data, length, &file->error);
		if (target < 0)
			return -1;
		file->position = static_cast<uint64_t>(target);
		return 0;
	}
	case ZIP_SOURCE_TELL:
		return static_cast<zip_int64_t>(file->position);
	case ZIP_SOURCE_ERROR:
		return zip_error_to_data(&file->error, data, length);
	case ZIP_SOURCE_FREE:
		delete file;
		return 0;
	case ZIP_SOURCE_SUPPORTS:
		return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
						      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
						      ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
	default:
		zip_error_set(&file->error, ZIP_ER_OPNOTSUPP, 0);
		return -1;
	}
}

zip_int64_t archive_file::stat(void *data, zip_uint64_t length)
{
	if (length < sizeof(zip_stat_t)) {
		zip_error_set(&error, ZIP_ER_INVAL, 0);
		return -1;
	}
	// Only the size is marked valid, so libzip takes nothing else from this record.
	auto *status = static_cast<zip_stat_t *>(data);
	zip_stat_init(status);
	status->size = size;
	status->valid |= ZIP_STAT_SIZE;
	return sizeof(zip_stat_t);
}

bool archive_file::find_size()
{
#ifdef _WIN32
	struct _stat64 status;
	if (_fstat64(descriptor, &status) != 0)
		return false;
#else
	struct stat status;
	if (fstat(descriptor, &status) != 0)
		return false;
#endif
	size = static_cast<uint64_t>(status.st_size);
	return true;
}

zip_int64_t archive_file::read(char *out, zip_uint64_t length)
{
	zip_uint64_t done = 0;
	while (done < length && position < size) {
		// With 30 of 100 wanted bytes left in the window, this pass copies 30, fill() loads more
		// and the next pass copies up to 70.
		if (position >= buffered_from && position < buffered_from + buffered) {
			const uint64_t offset = position - buffered_from;
			const uint64_t count = std::min<uint64_t>(length - done, buffered - offset);
			std::memcpy(out + done, buffer.get() + offset, count);
			done += count;
			position += count;
			continue;
		}
		// A position right behind the window means sequential reading and gets the read_ahead
		// length; a jump gets read_aside. With a window from 1000 to 1499, 1500 continues and 4000
		// does not. The buffer holds read_ahead bytes, so read_aside must not exceed that.
		const bool continues = position == buffered_from + buffered;
		// Bytes already copied are returned as a short read; -1 is given only when there are none.
		if (!fill(std::min<uint64_t>(continues ? read_ahead : read_aside, size - position)))
			return done > 0 ? static_cast<zip_int64_t>(done) : -1;
	}
	return static_cast<zip_int64_t>(done);
}

bool archive_file::fill(uint64_t count)
{
	// The old window is given up first, so however the loop ends, buffered counts only bytes
	// loaded from this position.
	buffered_from = position;
	buffered = 0;
	while (buffered < count) {
#ifdef _WIN32
		if (_lseeki64(descriptor, static_cast<__int64>(position + buffered), SEEK_SET) < 0) {
			zip_error_set(&error, ZIP_ER_SEEK, errno);
			return buffered > 0;
		}
		const int got = _read(descriptor, buffer.get() + buffered, static_cast<unsigned>(count - buffered));
#else
		const ssize_t got = pread(descriptor, buffer.get() + buffered, count - buffered,
					  static_cast<off_t>(position + buffered));
#endif
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			zip_error_set(&error, ZIP_ER_READ, errno);
			return buffered > 0;
		}
		if (got == 0) {
			// The file ended before the size it had when it was opened: it is being changed.
			zip_error_set(&error, ZIP_ER_READ, EIO);
			// Bytes that came before the end are still served; a later fill that starts behind
			// them and gets nothing returns false.
			return buffered > 0;
		}
		buffered += static_cast<uint64_t>(got);
	}
	return true;
}

} // namespace vexra::util

#include "util/json_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vexra::util {
namespace {
std::filesystem::path with_extension(const std::filesystem::path &path, const char *extension)
{
	auto longer = path;
	longer += extension;
	return longer;
}

std::string reason_of(int error)
{
	return std::error_code(error ? error : EIO, std::generic_category()).message();
}

// The settings hold the machine token: the file is the user's alone from the start. Whatever an earlier
// run (or another user) left at the temporary name goes first, so neither its loose permissions nor a
// link to another file are taken over; the name is then made anew, and a file that appears there
// meanwhile fails the save instead of being written through.
#ifdef _WIN32
std::FILE *open_for_writing(const std::filesystem::path &path)
{
	if (!DeleteFileW(path.c_str())) {
		const DWORD error = GetLastError();
		if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
			errno = EACCES;
			return nullptr;
		}
	}
	HANDLE handle =
		CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (handle == INVALID_HANDLE_VALUE) {
		errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
		return nullptr;
	}
	const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
	if (descriptor < 0) {
		CloseHandle(handle);
		return nullptr;
	}
	std::FILE *file = _fdopen(descriptor, "wb");
	if (!file)
		_close(descriptor);
	return file;
}
#else
std::FILE *open_for_writing(const std::filesystem::path &path)
{
	if (unlink(path.c_str()) != 0 && errno != ENOENT)
		return nullptr;
	const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (descriptor < 0)
		return nullptr;
	std::FILE *file = fdopen(descriptor, "wb");
	if (!file)
		close(descriptor);
	return file;
}
#endif

int flush_to_disk(std::FILE *file)
{
	if (std::fflush(file) != 0)
		return errno;
#ifdef _WIN32
	if (_commit(_fileno(file)) != 0)
		return errno;
#else
	if (fsync(fileno(file)) != 0)
		return errno;
#endif
	return 0;
}

// The whole text, or nothing: a short write (a full disk) is an error.
std::string write_text(const std::filesystem::path &path, const std::string &text)
{
	errno = 0;
	std::FILE *file = open_for_writing(path);
	if (!file)
		return reason_of(errno);
	int error = 0;
	if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
		error = errno ? errno : ENOSPC;
	if (!error)
		error = flush_to_disk(file);
	errno = 0;
	if (std::fclose(file) != 0 && !error)
		error = errno ? errno : EIO;
	return error ? reason_of(error) : std::string();
}

bool reads_back_as(const std::filesystem::path &path, const std::string &text)
{
#ifdef _WIN32
	std::FILE *file = _wfopen(path.c_str(), L"rb");
#else
	std::FILE *file = std::fopen(path.c_str(), "rb");
#endif
	if (!file)
		return false;
	std::string read(text.size() + 1, '\0');
	const size_t got = std::fread(read.data(), 1, read.size(), file);
	std::fclose(file);
	return got == text.size() && read.compare(0, got, text) == 0;
}
} // namespace

std::string save_json_file(obs_data_t *data, const std::filesystem::path &file, const char *temporary_extension,
			   const char *backup_extension)
{
	const char *json = obs_data_get_json(data);
	if (!json)
		return "the settings cannot be written as JSON";
	const std::string text(json);
	const auto temporary = with_extension(file, temporary_extension);
	const auto backup = with_extension(file, backup_extension);

	std::string failure = write_text(temporary, text);
	if (failure.empty() && !reads_back_as(temporary, text))
		failure = "the written file does not read back as written";
	std::error_code error;
	bool backed_up = false;
	if (failure.empty() && std::filesystem::exists(file, error)) {
		// The previous file becomes the backup; a failure here leaves both as they were.
		std::filesystem::rename(file, backup, error);
		if (error)
			failure = error.message();
		backed_up = !error;
	}
	if (failure.empty()) {
		std::filesystem::rename(temporary, file, error);
		if (error)
			failure = error.message();
	}
	// Once the file has become the backup, the complete temporary file is what a start reads instead.
	if (!failure.empty() && !backed_up)
		std::filesystem::remove(temporary, error);
	return failure;
}

} // namespace vexra::util

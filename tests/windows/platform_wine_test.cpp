// The Windows side of the platform layer, built with mingw-w64 and run under
// Wine. Plain checks, one line each, and a closing "N passed, M failed" line.
//
//   platform_wine_test                 runs every check
//   platform_wine_test hold            creates the instance markers, runs "probe"
//                                      while holding them, exits with its code
//   platform_wine_test probe           exit code: bit 0 set if "VEXRA for OBS Studio"
//                                      exists, bit 1 for the "Global\" one
//
// It expects to run as the user "Jürgen Ærø名" (USER=... for Wine).

#include "platform/folder_removal.hpp"
#include "platform/instance_marker.hpp"
#include "platform/loaded_library.hpp"
#include "platform/new_name.hpp"
#include "platform/probes.hpp"
#include "platform/process_check.hpp"
#include "platform/qt_runtime.hpp"
#include "platform/temp_folder.hpp"

#include <cpuid.h>
#include <cstdarg>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

using namespace vexra::platform;

namespace {

constexpr char marker_name[] = "VEXRA for OBS Studio";
constexpr char global_marker_name[] = "Global\\VEXRA for OBS Studio";
constexpr std::string_view expected_user = "J\xc3\xbcrgen \xc3\x86r\xc3\xb8\xe5\x90\x8d";

int passed = 0;
int failed = 0;
std::vector<std::string> logged;

void check(bool ok, const std::string &what, const std::string &detail = {})
{
	if (ok) {
		++passed;
		std::printf("ok - %s\n", what.c_str());
	} else {
		++failed;
		std::printf("FAIL - %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
	}
	std::fflush(stdout);
}

std::string hex(std::string_view bytes)
{
	std::string text;
	char part[4];
	for (unsigned char c : bytes) {
		std::snprintf(part, sizeof(part), "%02x ", c);
		text += part;
	}
	return text;
}

std::wstring own_path()
{
	std::vector<wchar_t> buffer(32768);
	const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
	return std::wstring(buffer.data(), length);
}

// Runs this program again with one argument and returns its exit code.
DWORD run_self(const wchar_t *argument)
{
	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	std::wstring command = L"\"" + own_path() + L"\" " + argument;
	PROCESS_INFORMATION process{};
	if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
		return 0xfffffffe;
	WaitForSingleObject(process.hProcess, INFINITE);
	DWORD code = 0xfffffffd;
	GetExitCodeProcess(process.hProcess, &code);
	CloseHandle(process.hThread);
	CloseHandle(process.hProcess);
	return code;
}

// Whether the named mutex exists, as another program would find out.
bool mutex_exists(const char *name)
{
	HANDLE handle = CreateMutexA(nullptr, FALSE, name);
	const bool exists = handle != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
	if (handle)
		CloseHandle(handle);
	return exists;
}

int probe_main()
{
	return (mutex_exists(marker_name) ? 1 : 0) | (mutex_exists(global_marker_name) ? 2 : 0);
}

int hold_main()
{
	create_instance_markers();
	return static_cast<int>(run_self(L"probe"));
}

std::uint32_t reg(std::string_view bytes)
{
	std::uint32_t value = 0;
	for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
		value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
	return value;
}

void check_processor()
{
	unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
	__cpuid(0, eax, ebx, ecx, edx);
	const auto text = format_vendor(ebx, edx, ecx);
	check(text.size() == 12, "vendor text has 12 characters", "'" + text + "'");
	check(cpu_vendor() == vendor_name(text), "vendor maps through the table",
	      "'" + cpu_vendor() + "' from '" + text + "'");
	check(format_vendor(reg(std::string_view("\0ABC", 4)), reg("ineI"), reg("ntel")) == "    ineIntel",
	      "a register starting with a zero byte gives four blanks");
	check(vendor_name("GenuineIntel") == "Intel" && vendor_name("AuthenticAMD") == "AMD" &&
		      vendor_name("TCGTCGTCGTCG") == "QEMU" && vendor_name(" lrpepyh vr") == "Parallels" &&
		      vendor_name("CentaurHauls") == "CentaurHauls",
	      "vendor table");

	unsigned highest = 0;
	__cpuid(0x80000000u, highest, ebx, ecx, edx);
	const auto brand = cpu_brand();
	if (highest < 0x80000004u) {
		check(brand == "Unknown", "brand without brand leaves is Unknown", brand);
		return;
	}
	char raw[49] = {};
	for (unsigned leaf = 0; leaf < 3; ++leaf) {
		unsigned r[4] = {};
		__cpuid(0x80000002u + leaf, r[0], r[1], r[2], r[3]);
		std::memcpy(raw + 16 * leaf, r, 16);
	}
	std::string expected;
	for (int block = 0; block < 3; ++block)
		expected += std::string(raw + 16 * block, strnlen(raw + 16 * block, 16));
	check(brand == expected && !brand.empty() && brand.size() <= 48, "brand is the processor's", "'" + brand + "'");
}

void check_memory()
{
	check(total_physical_memory() > 0, "physical memory is non-zero", std::to_string(total_physical_memory()));
	check(total_virtual_memory() > 0, "virtual memory is non-zero", std::to_string(total_virtual_memory()));
	std::printf("# memory: %llu physical, %llu virtual\n", static_cast<unsigned long long>(total_physical_memory()),
		    static_cast<unsigned long long>(total_virtual_memory()));
}

void check_os()
{
	check(os_name() == "Windows", "os name is Windows", os_name());
	const auto numbers = os_version();
	std::string listed;
	for (const auto n : numbers)
		listed += std::to_string(n) + " ";
	std::printf("# os: Windows %s\n", listed.c_str());
	check(numbers.size() == 9, "os version has nine numbers", listed);
	check(numbers.size() == 9 && numbers[0] >= 5 && numbers[3] == VER_PLATFORM_WIN32_NT,
	      "os version is an NT version", listed);
	check(platform_word() == "Windows", "platform word", platform_word());
}

void check_user_name()
{
	struct {
		std::wstring_view wide;
		std::string_view utf8;
	} const cases[] = {
		{L"Jane", "Jane"},
		{L"J\u00fcrgen \u00c6r\u00f8", "J\xc3\xbcrgen \xc3\x86r\xc3\xb8"},
		{L"\u540d\u524d", "\xe5\x90\x8d\xe5\x89\x8d"},
		{L"\U0001F600", "\xf0\x9f\x98\x80"},
		{L"", ""},
	};
	for (const auto &c : cases) {
		const auto converted = to_utf8(c.wide);
		check(converted == c.utf8, "UTF-16 to UTF-8: " + std::string(c.utf8), hex(converted));
	}

	// wine-tests.sh runs this program under a user with non-ASCII letters
	// (Wine takes the user name from the Unix variable USER).
	const auto name = user_name();
	std::printf("# user: %s\n", name.c_str());
	check(name == expected_user, "non-ASCII user name arrives as UTF-8 without a trailing zero",
	      "bytes " + hex(name) + "; run under USER=" + std::string(expected_user));
}

void check_instance_markers()
{
	check(probe_main() == 0, "no marker exists before a holder starts");
	const DWORD while_held = run_self(L"hold");
	check(while_held == 3, "a second process sees both mutexes while the first holds them",
	      "probe code " + std::to_string(while_held));
	const DWORD after_exit = run_self(L"probe");
	check(after_exit == 0, "a third process started after the holder exited sees neither",
	      "probe code " + std::to_string(after_exit));

	create_instance_markers();
	check(run_self(L"probe") == 3, "markers created by this process are seen by a child");
	create_instance_markers();
	check(run_self(L"probe") == 3, "creating them twice is harmless");
}

// The temporary directory as Windows names it now (TMP, then TEMP, then the user's own).
std::filesystem::path temp_path()
{
	std::vector<wchar_t> buffer(MAX_PATH + 2);
	const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
	return std::filesystem::path(std::wstring(buffer.data(), length));
}

void check_temp_folder()
{
	namespace fs = std::filesystem;
	const fs::path expected = temp_path() / "vexra";
	std::error_code error;
	fs::remove_all(expected, error);

	fs::path folder;
	try {
		folder = theme_download_folder();
	} catch (const std::exception &e) {
		check(false, "temporary folder is created", e.what());
		return;
	}
	check(fs::equivalent(folder, expected, error), "temporary folder is 'vexra' in the temp directory",
	      folder.string() + " vs " + expected.string());
	check(fs::is_directory(folder), "temporary folder exists", folder.string());
	try {
		check(theme_download_folder() == folder, "temporary folder lookup is repeatable");
	} catch (const std::exception &e) {
		check(false, "temporary folder lookup is repeatable", e.what());
	}
	std::printf("# temporary folder: %s\n", folder.string().c_str());
}

// Points the temporary directory somewhere else until it goes out of scope: GetTempPathW reads TMP, then TEMP.
class temp_directory_override {
public:
	explicit temp_directory_override(const std::wstring &folder)
	{
		for (auto &saved : saved_) {
			std::vector<wchar_t> buffer(32768);
			const DWORD length =
				GetEnvironmentVariableW(saved.name, buffer.data(), static_cast<DWORD>(buffer.size()));
			saved.present = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
			saved.value.assign(buffer.data(), length);
			SetEnvironmentVariableW(saved.name, folder.c_str());
		}
	}
	~temp_directory_override()
	{
		for (const auto &saved : saved_)
			SetEnvironmentVariableW(saved.name, saved.present ? saved.value.c_str() : nullptr);
	}
	temp_directory_override(const temp_directory_override &) = delete;
	temp_directory_override &operator=(const temp_directory_override &) = delete;

private:
	struct variable {
		const wchar_t *name;
		bool present = false;
		std::wstring value;
	};
	variable saved_[2] = {{L"TMP", false, {}}, {L"TEMP", false, {}}};
};

bool write_file(const std::filesystem::path &path)
{
	HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (file == INVALID_HANDLE_VALUE)
		return false;
	CloseHandle(file);
	return true;
}

// The folder the downloads go to, or what went wrong in its place.
struct folder_result {
	std::filesystem::path folder;
	std::string failure;
};

folder_result download_folder()
{
	try {
		return {theme_download_folder(), {}};
	} catch (const std::exception &e) {
		return {{}, e.what()};
	}
}

// The checks on a folder that is already there, in a temporary directory of the test's own (below the
// user's, whose name has non-ASCII letters, so the message also shows the path arrives as UTF-8).
// Wine 8 cannot show a reparse point (CreateSymbolicLinkW is a stub, junctions are unsupported) nor another
// owner (it reports the running user as the owner of what the program makes, whatever owner is set).
void check_download_folder_checks()
{
	namespace fs = std::filesystem;
	const fs::path scratch = temp_path() / "vexra checks";
	std::error_code error;
	fs::remove_all(scratch, error);
	if (!fs::create_directory(scratch, error)) {
		check(false, "download folder: make a temporary directory for the checks", error.message());
		return;
	}
	const fs::path expected = scratch / "vexra";

	{
		const temp_directory_override redirected(scratch.wstring());

		const auto made = download_folder();
		check(made.failure.empty() && made.folder == expected && fs::is_directory(expected),
		      "download folder: made when missing, in the temporary directory TMP names",
		      made.folder.u8string() + made.failure);

		const bool kept = write_file(expected / "theme.zip");
		const auto again = download_folder();
		check(kept && again.failure.empty() && again.folder == expected && fs::exists(expected / "theme.zip"),
		      "download folder: an existing one is used again with what it holds",
		      again.folder.u8string() + again.failure);

		fs::remove_all(expected, error);
		const bool planted = write_file(expected);
		const auto file = download_folder();
		const std::string refusal =
			"Download folder '" + expected.u8string() + "' is not a directory; refusing to use it.";
		check(planted && file.folder.empty() && file.failure == refusal,
		      "download folder: a plain file in its place is refused", file.failure);
		check(fs::is_regular_file(expected), "download folder: the refused file is left alone");
	}

	const auto restored = download_folder();
	check(restored.failure.empty() && restored.folder.parent_path() != scratch,
	      "download folder: the temporary directory is back once TMP and TEMP are restored",
	      restored.folder.u8string() + restored.failure);
	fs::remove_all(scratch, error);
}

// A staged theme takes its folder's name only when nothing has it: a folder or file there stays as it was.
void check_new_name()
{
	namespace fs = std::filesystem;
	const fs::path scratch = temp_path() / "vexra new names";
	std::error_code error;
	fs::remove_all(scratch, error);
	fs::create_directories(scratch / "staged" / "images", error);
	const bool made = write_file(scratch / "staged" / "data.json") && write_file(scratch / "taken file");
	fs::create_directory(scratch / "taken folder", error);
	check(made && !error, "new name: make the folders for the checks", error.message());

	const auto folder_refused = rename_to_new_name(scratch / "staged", scratch / "taken folder");
	const auto file_refused = rename_to_new_name(scratch / "staged", scratch / "taken file");
	check(folder_refused == std::errc::file_exists && file_refused == std::errc::file_exists &&
		      fs::is_empty(scratch / "taken folder") && fs::is_regular_file(scratch / "taken file") &&
		      fs::exists(scratch / "staged" / "data.json"),
	      "new name: a name in use is refused and both stay",
	      folder_refused.message() + ", " + file_refused.message());
	const auto moved = rename_to_new_name(scratch / "staged", scratch / "Theme (1)");
	check(!moved && fs::exists(scratch / "Theme (1)" / "data.json") && !fs::exists(scratch / "staged"),
	      "new name: a free name is taken in one move", moved.message());
	fs::remove_all(scratch, error);
}

// A theme's folder goes whole but for a file Windows will not delete (read-only here; open elsewhere), which
// is named; asked to stop, the removal ends before the next entry.
void check_folder_removal()
{
	namespace fs = std::filesystem;
	const fs::path scratch = temp_path() / "vexra folder removal";
	std::error_code error;
	fs::remove_all(scratch, error);
	fs::create_directories(scratch / "Theme" / "images" / "deep", error);
	const bool made = write_file(scratch / "Theme" / "data.json") &&
			  write_file(scratch / "Theme" / "images" / "locked.png") &&
			  write_file(scratch / "Theme" / "images" / "deep" / "a.png") && write_file(scratch / "beside.txt");
	const fs::path locked = scratch / "Theme" / "images" / "locked.png";
	SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
	check(made && !error, "folder removal: make the folders for the checks", error.message());

	int asked = 0;
	const auto stopped = remove_folder_tree(scratch / "Theme", [&asked] { return ++asked > 1; });
	check(stopped.stopped && stopped.failures.empty() && fs::exists(scratch / "Theme" / "data.json"),
	      "folder removal: asked to stop, it ends before the next entry");

	const auto removal = remove_folder_tree(scratch / "Theme");
	check(removal.failures.size() == 1 && removal.failures.front().path == locked &&
		      removal.failures.front().error.value() == ERROR_ACCESS_DENIED,
	      "folder removal: a read-only file is named with its error",
	      removal.failures.empty() ? "none" : removal.failures.front().error.message());
	check(fs::exists(locked) && !fs::exists(scratch / "Theme" / "data.json") &&
		      !fs::exists(scratch / "Theme" / "images" / "deep") && fs::exists(scratch / "beside.txt"),
	      "folder removal: the rest goes, and nothing beside the folder");

	SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
	const auto again = remove_folder_tree(scratch / "Theme");
	check(again.complete() && !fs::exists(scratch / "Theme") && fs::exists(scratch / "beside.txt"),
	      "folder removal: once it can, the rest goes too");
	const auto gone = remove_folder_tree(scratch / "Theme");
	check(gone.complete(), "folder removal: a folder that is already gone counts as removed");
	fs::remove_all(scratch, error);
}

// The Windows library names of the other Qt: an empty stand-in library "Qt5Core.dll" (Qt for Windows
// cannot be installed here) is loaded as OBS Studio's own Qt would be.
void check_qt_runtime()
{
	check(foreign_qt_major(6) == 0 && foreign_qt_major(5) == 0, "no Qt in this process at first");
	check(qt_runtime_usable() && logged.empty(), "the build may use Qt when no other Qt is loaded");
	HMODULE core =
		LoadLibraryW((own_path().substr(0, own_path().find_last_of(L'\\') + 1) + L"Qt5Core.dll").c_str());
	check(core != nullptr, "the stand-in Qt5Core.dll loads", std::to_string(GetLastError()));
	check(foreign_qt_major(6) == 5, "a Qt 6 build sees Qt5Core.dll as the other Qt");
	check(foreign_qt_major(5) == 0, "a Qt 5 build sees its own Qt");
	check(!qt_runtime_usable(), "a Qt 6 build stays off beside Qt5Core.dll");
	const std::string expected = "[VEXRA Pro] Not loaded: this build of the plug-in is made for Qt 6, but this "
				     "OBS Studio runs Qt 5. Install the plug-in's Qt 5 build.";
	check(logged.size() == 1 && logged[0] == expected, "one line names the build to install",
	      logged.empty() ? "" : logged.back());
	if (core)
		FreeLibrary(core);
	check(foreign_qt_major(6) == 0, "gone again once the library is freed");
}

} // namespace

// libobs's logging, which Windows libobs would provide: the lines are kept for the checks.
extern "C" void blog(int, const char *format, ...)
{
	char line[1024];
	va_list arguments;
	va_start(arguments, format);
	std::vsnprintf(line, sizeof(line), format, arguments);
	va_end(arguments);
	logged.emplace_back(line);
}

// Whether a process runs, as the sweep of an ended installation's leftovers asks it.
void check_process_check()
{
	check(process_may_be_running(GetCurrentProcessId()), "process check: this process runs");
	check(process_may_be_running(0), "process check: an id that names no process is a doubt, so it runs");

	STARTUPINFOW startup{};
	startup.cb = sizeof(startup);
	std::wstring command = L"\"" + own_path() + L"\" probe";
	PROCESS_INFORMATION process{};
	if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
			    &process)) {
		check(false, "process check: start a child");
		return;
	}
	WaitForSingleObject(process.hProcess, INFINITE);
	// While a handle is held the ended process is still known, with its exit code.
	check(!process_may_be_running(process.dwProcessId), "process check: an ended child, still known, does not run");
	CloseHandle(process.hThread);
	CloseHandle(process.hProcess);
	check(!process_may_be_running(process.dwProcessId), "process check: an ended child does not run");
}

// A front-end function looked up in a library already loaded, by its file name, as the docks look up the
// calls that some OBS versions lack.
void check_loaded_library()
{
	const loaded_library kernel{L"kernel32.dll", nullptr};
	check(find_function(kernel, "GetTickCount") == reinterpret_cast<void *>(&GetTickCount),
	      "loaded library: a function it exports");
	check(find_function(kernel, "obs_frontend_add_dock") == nullptr, "loaded library: none it lacks");
	check(find_function({L"obs-frontend-api.dll", nullptr}, "obs_frontend_add_dock") == nullptr,
	      "loaded library: none from a library that is not loaded, which stays unloaded");
	check(GetModuleHandleW(L"obs-frontend-api.dll") == nullptr, "loaded library: nothing was loaded");
}

int main(int argc, char **argv)
{
	const std::string_view mode = argc > 1 ? argv[1] : "";
	if (mode == "probe")
		return probe_main();
	if (mode == "hold")
		return hold_main();

	check_processor();
	check_memory();
	check_os();
	check_user_name();
	check_temp_folder();
	check_download_folder_checks();
	check_new_name();
	check_folder_removal();
	check_instance_markers();
	check_qt_runtime();
	check_process_check();
	check_loaded_library();

	std::printf("%d passed, %d failed\n", passed, failed);
	return failed == 0 ? 0 : 1;
}

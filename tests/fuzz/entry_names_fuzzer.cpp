// Entry names -> an archive made with libzip -> extraction, under the same guard as the archive target:
// libzip itself is not instrumented, so the names the reader judges get a target of their own.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>
#include <zip.h>

#include "extraction_guard.hpp"

using namespace vexra::fuzz;

namespace {
constexpr unsigned unix_link = 0120777;
constexpr size_t most_entries = 16;

enum class kind : uint8_t { file, folder, link, empty_file, unflagged_name };

// One entry from the input; false when libzip refuses it (a name it already holds, say).
bool add_entry(zip_t *archive, FuzzedDataProvider &input, std::deque<std::string> &contents)
{
	const auto what = static_cast<kind>(input.ConsumeIntegralInRange<uint8_t>(0, 4));
	const std::string name = input.ConsumeRandomLengthString(128);
	const std::string &content =
		contents.emplace_back(what == kind::empty_file ? std::string() : input.ConsumeRandomLengthString(64));
	if (what == kind::folder)
		return zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
	zip_source_t *source = zip_source_buffer(archive, content.data(), content.size(), 0);
	if (!source)
		return false;
	// Names flagged as UTF-8, whatever their bytes, or unflagged as the tools of old systems write them
	// (the reader then takes them as CP437).
	const zip_flags_t encoding = what == kind::unflagged_name ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8;
	const zip_int64_t index = zip_file_add(archive, name.c_str(), source, encoding);
	if (index < 0) {
		zip_source_free(source);
		return false;
	}
	if (what == kind::link)
		zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
						 unix_link << 16);
	// Stored, so the bytes need no inflating and the runs stay fast.
	zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
	return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	quiet_log();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static extraction_guard guard;
	FuzzedDataProvider input(data, size);
	// The contents must outlive zip_close, which reads them.
	std::deque<std::string> contents;
	int error = 0;
	zip_t *archive = zip_open(guard.archive_file().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
	if (!archive)
		fail("libzip cannot make an archive: error " + std::to_string(error));
	for (size_t count = 0; count < most_entries && input.remaining_bytes() > 0; ++count)
		add_entry(archive, input, contents);
	if (zip_close(archive) != 0) {
		zip_discard(archive);
		return 0;
	}
	guard.extract();
	return 0;
}

// Archive bytes -> extraction: whatever the bytes, nothing outside the output folder changes, no link is
// made, and only files the archive names are written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "extraction_guard.hpp"

using namespace vexra::fuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	quiet_log();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static extraction_guard guard;
	write_file(guard.archive_file(), std::string(reinterpret_cast<const char *>(data), size));
	guard.extract();
	return 0;
}

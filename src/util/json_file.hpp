#pragma once

#include <filesystem>
#include <string>

#include <obs-data.h>

namespace vexra::util {

// Writes `data` as JSON to `file` so that a failure anywhere loses nothing: the text goes to `file` +
// `temporary_extension`, every write is checked, the file is flushed to the disk and read back, and only
// a file that holds exactly the text replaces `file`, whose previous content becomes `file` +
// `backup_extension`. On failure `file` and its backup stay as they were, the temporary file is removed,
// and the reason is returned (empty on success).
std::string save_json_file(obs_data_t *data, const std::filesystem::path &file, const char *temporary_extension,
			   const char *backup_extension);

} // namespace vexra::util

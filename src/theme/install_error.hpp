#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexra::theme {

// A failed installation, said twice: what() in fixed English for the log, and user_text() in the
// user's language from the locale text `key`, whose %1, %2, ... are filled from `args`.
class install_error : public std::runtime_error {
public:
	install_error(const std::string &log_text, const char *key, const std::vector<std::string> &args = {});

	const std::string &user_text() const { return _user_text; }

	// The locale text `key` with %1, %2, ... replaced by `args` in one pass (an argument that itself
	// holds "%2" stays as it is).
	static std::string format(const char *key, const std::vector<std::string> &args);

private:
	std::string _user_text;
};

// A count as the user reads it, in the user's locale.
std::string shown_number(uint64_t number);

// Sizes as the user reads them: megabytes rounded up for what is needed, down for what there is.
std::string megabytes_up(uint64_t bytes);
std::string megabytes_down(uint64_t bytes);

// Not enough room in `where` for `needed` bytes.
install_error no_room_error(uint64_t needed, uint64_t available, const std::filesystem::path &where);

} // namespace vexra::theme

/*
 * Builds the two texts of a failure when the error is made: the log text goes unchanged to
 * std::runtime_error, the user's is looked up and filled once and then kept.
 */
#include "theme/install_error.hpp"

#include <QLocale>
#include <QString>

#include <obs-module.h>

#include "util/utf8.hpp"

namespace vexra::theme {
namespace {
constexpr uint64_t megabyte = 1000000;
}

install_error::install_error(const std::string &log_text, const char *key, const std::vector<std::string> &args)
	: std::runtime_error(log_text),
	  _user_text(format(key, args))
{
}

std::string install_error::format(const char *key, const std::vector<std::string> &args)
{
	const std::string text = obs_module_text(key);
	std::string out;
	for (size_t i = 0; i < text.size(); ++i) {
		// Only one digit counts: "%12" is the first argument followed by "2". "%0", a final '%'
		// and a number without an argument stay as written.
		if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
			const size_t number = static_cast<size_t>(text[i + 1] - '1');
			if (number < args.size()) {
				out += args[number];
				++i;
				continue;
			}
		}
		out += text[i];
	}
	return out;
}

// OBS makes the user's language Qt's default locale: "1,024" in English, "1.024" in German.
std::string shown_number(uint64_t number)
{
	return QLocale().toString(static_cast<qulonglong>(number)).toStdString();
}

std::string megabytes_up(uint64_t bytes)
{
	// Adding the remainder's 1 after the division cannot overflow, as adding before it could:
	// 1000000 gives 1, 1000001 gives 2.
	return shown_number(bytes / megabyte + (bytes % megabyte ? 1 : 0));
}

std::string megabytes_down(uint64_t bytes)
{
	return shown_number(bytes / megabyte);
}

install_error no_room_error(uint64_t needed, uint64_t available, const std::filesystem::path &where)
{
	// Whenever needed exceeds available, the rounded figures differ too: 1400000 needed and
	// 1300000 free show as 2 and 1.
	return install_error("Not enough free disk space in '" + util::utf8(where) + "': " + std::to_string(needed) +
				     " bytes needed, " + std::to_string(available) + " bytes free.",
			     "ThemeInstaller.Error.DiskSpace", {megabytes_up(needed), megabytes_down(available)});
}

} // namespace vexra::theme

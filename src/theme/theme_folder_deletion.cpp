/*
 * Runs the removal of one set-aside theme folder as the body of its own thread and turns a failure
 * into one log warning. The thread's interruption flag goes down as a callback, so a stop request
 * reaches the removal while it works. Both paths are const and set before the thread starts, so
 * run() reads them without a lock.
 */
#include "theme/theme_folder_deletion.hpp"

#include <exception>

#include "log.hpp"
#include "theme/installed_themes.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::theme {

theme_folder_deletion::theme_folder_deletion(std::filesystem::path set_aside, std::filesystem::path folder,
					     QObject *parent)
	: QThread(parent),
	  _set_aside(std::move(set_aside)),
	  _folder(std::move(folder))
{
}

theme_folder_deletion::~theme_folder_deletion()
{
	std::lock_guard ended(_running);
}

// The thread body: nothing escapes it.
void theme_folder_deletion::run()
{
	std::lock_guard running(_running);
	try {
		const auto removal = remove_set_aside_theme(_set_aside, util::utf8(_folder.filename()),
							    [this] { return isInterruptionRequested(); });
		// Only the first failure is named: three files that cannot be removed still give one
		// warning.
		if (!removal.failures.empty())
			VEXRA_LOG(LOG_WARNING,
				  "Cannot remove the theme folder '%s' of an installation that did not end: '%s' "
				  "cannot be removed (%s); what is left is in '%s'.",
				  util::escape_for_log(util::utf8(_folder)).c_str(),
				  util::escape_for_log(util::utf8(removal.failures.front().path)).c_str(),
				  util::escape_for_log(removal.failures.front().error.message()).c_str(),
				  util::escape_for_log(util::utf8(_set_aside)).c_str());
	} catch (const std::exception &failure) {
		VEXRA_LOG(LOG_WARNING, "Cannot remove the theme folder '%s' of an installation that did not end: %s",
			  util::escape_for_log(util::utf8(_folder)).c_str(),
			  util::escape_for_log(failure.what()).c_str());
	} catch (...) {
		VEXRA_LOG(LOG_WARNING, "Cannot remove the theme folder '%s' of an installation that did not end.",
			  util::escape_for_log(util::utf8(_folder)).c_str());
	}
}

} // namespace vexra::theme

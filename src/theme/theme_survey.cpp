/*
 * Does the look at the installed themes in stages on a worker thread: an optional removal, the
 * listing, the clean-up of earlier removals, then the survey proper. After the removal, the
 * listing and the survey, hand_over() stores a report under _lock and only then emits the matching
 * signal, so a receiver that reacts to it finds the report in place. An exception ends the run
 * with a log line, and the signals of the later stages never come.
 */
#include "theme/theme_survey.hpp"

#include <exception>

#include "log.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::theme {

theme_survey::theme_survey(theme_places places, frontend_collections frontend, std::string remove, bool log_unused,
			   QObject *parent)
	: QThread(parent),
	  _places(std::move(places)),
	  _frontend(std::move(frontend)),
	  _remove(std::move(remove)),
	  _log_unused(log_unused)
{
}

// Qt hands queued signals over under locks of its own, which a race detector cannot see: the reports go
// under this object's lock instead, and the signals carry nothing.
template<typename Report> void theme_survey::hand_over(Report &slot, Report report)
{
	std::lock_guard guard(_lock);
	slot = std::move(report);
}

theme_survey_result theme_survey::listed_themes() const
{
	// The returned copy is made before the guard lets go, so the caller's report shares nothing
	// with the worker.
	std::lock_guard guard(_lock);
	return _listed;
}

theme_removal theme_survey::removal() const
{
	std::lock_guard guard(_lock);
	return _removal;
}

theme_survey_result theme_survey::survey_result() const
{
	std::lock_guard guard(_lock);
	return _surveyed;
}

theme_survey::~theme_survey()
{
	std::lock_guard ended(_running);
}

// The thread body: nothing escapes it.
void theme_survey::run()
{
	std::lock_guard running(_running);
	try {
		const auto stop = [this] { return isInterruptionRequested(); };
		if (!_remove.empty()) {
			// Removing comes before listing, so that the list reflects what the removal did.
			hand_over(_removal, remove_installed_theme(_places, _remove, _frontend, stop));
			emit removed();
		}
		survey();
	} catch (const std::exception &failure) {
		VEXRA_LOG(LOG_ERROR, "Cannot look at the installed themes: %s",
			  util::escape_for_log(failure.what()).c_str());
	} catch (...) {
		VEXRA_LOG(LOG_ERROR, "Cannot look at the installed themes.");
	}
}

void theme_survey::survey()
{
	const auto stop = [this] { return isInterruptionRequested(); };
	theme_survey_result result;
	result.themes = list_installed_themes(_places.themes, result.failure);
	if (!result.failure.empty())
		VEXRA_LOG(LOG_WARNING, "Cannot list the installed themes in '%s': %s",
			  util::escape_for_log(util::utf8(_places.themes)).c_str(),
			  util::escape_for_log(result.failure).c_str());
	// Handed over as a copy, because the same result is filled further below.
	hand_over(_listed, result);
	emit listed();
	result.unfinished = finish_removals(_places.installing, stop);
	// A stop that came during finish_removals is seen first, and survey_themes is then not called;
	// when it does run, false from it counts as stopped too. A stopped survey emits no surveyed()
	// and logs no unused themes, since its findings may be partial.
	result.stopped = stop() || !survey_themes(result.themes, _frontend, stop);
	if (result.stopped)
		return;
	if (_log_unused)
		log_survey(result);
	hand_over(_surveyed, std::move(result));
	emit surveyed();
}

void log_survey(const theme_survey_result &result)
{
	for (const auto &theme : result.themes)
		if (theme.unused())
			VEXRA_LOG(
				LOG_INFO,
				"Theme '%s' (%s) is used by no scene collection; VEXRA \xe2\x86\x92 Installed Themes can "
				"remove it.",
				util::escape_for_log(theme.name).c_str(), size_for_log(theme.size).c_str());
	for (const auto &left : result.unfinished)
		VEXRA_LOG(LOG_WARNING,
			  "An earlier removal of Theme '%s' did not finish: '%s' cannot be removed (%s); what is left "
			  "is in '%s'.",
			  util::escape_for_log(left.theme).c_str(), util::escape_for_log(util::utf8(left.file)).c_str(),
			  util::escape_for_log(left.reason).c_str(),
			  util::escape_for_log(util::utf8(left.left_in)).c_str());
}

} // namespace vexra::theme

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
	qRegisterMetaType<vexra::theme::theme_survey_result>();
	qRegisterMetaType<vexra::theme::theme_removal>();
}

void theme_survey::stop_and_release(std::chrono::milliseconds wait)
{
	requestInterruption();
	if (!QThread::wait(static_cast<unsigned long>(wait.count())) && wait.count() > 0)
		VEXRA_LOG(LOG_WARNING, "The look at the installed themes did not stop within %lld ms.",
			  static_cast<long long>(wait.count()));
	release();
}

void theme_survey::release()
{
	setParent(nullptr);
	if (isFinished() || !isRunning()) {
		delete this;
		return;
	}
	connect(this, &QThread::finished, this, &QObject::deleteLater);
	// It may have ended between the look and the connection.
	if (isFinished())
		deleteLater();
}

// The thread body: nothing escapes it.
void theme_survey::run()
{
	try {
		const auto stop = [this] { return isInterruptionRequested(); };
		if (!_remove.empty())
			emit removed(remove_installed_theme(_places, _remove, _frontend, stop));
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
	emit listed(result);
	result.unfinished = finish_removals(_places.installing, stop);
	result.stopped = stop() || !survey_themes(result.themes, _frontend, stop);
	if (result.stopped)
		return;
	if (_log_unused)
		log_survey(result);
	emit surveyed(result);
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

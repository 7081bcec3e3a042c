#pragma once

#include <mutex>
#include <string>

#include <QThread>

#include "theme/installed_themes.hpp"

namespace vexra::theme {

// One look at the installed themes on a worker thread, after the removal of one theme when asked: lists
// the theme folders (listed), removes what earlier removals left, and measures each theme and finds the
// collections that use it (surveyed). A removal reports first (removed). Each signal says that its report
// is ready; the receiver, on its own thread, takes it with the matching call, which hands it over under a
// lock of this object. Asked to stop, it ends within the entry or text it is at; a removal stopped half-way
// leaves its rest for the next survey. Whoever lets it go before it ends hands it to theme_workers.
class theme_survey : public QThread {
	Q_OBJECT

public:
	// `frontend` was taken on the user-interface thread just before. `remove`: the theme to remove first,
	// or empty. `log_unused`: one log line per theme that no collection uses, as at OBS's start.
	theme_survey(theme_places places, frontend_collections frontend, std::string remove, bool log_unused,
		     QObject *parent = nullptr);
	// Only once the thread has ended.
	~theme_survey() override;

	const std::string &removing() const { return _remove; }

	// The reports, once their signals came: the theme folders (not surveyed yet), the removal, the survey.
	theme_survey_result listed_themes() const;
	theme_removal removal() const;
	theme_survey_result survey_result() const;

signals:
	void listed();
	void removed();
	void surveyed();

private:
	void run() override;
	void survey();
	template<typename Report> void hand_over(Report &slot, Report report);

	// Held while run() runs: QThread's own end lies in QtCore, where a race detector cannot see it, so the
	// deleting thread takes this before the fields go.
	std::mutex _running;
	mutable std::mutex _lock;
	theme_survey_result _listed;
	theme_removal _removal;
	theme_survey_result _surveyed;

	const theme_places _places;
	const frontend_collections _frontend;
	const std::string _remove;
	const bool _log_unused;
};

// The log lines of a survey at start: one per theme that no collection uses, and what earlier removals left.
void log_survey(const theme_survey_result &result);

} // namespace vexra::theme

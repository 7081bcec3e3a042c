/*
 * Keeps track of worker threads that nobody else owns any more and ends them together. adopt()
 * arranges that a worker deletes itself once finished, and the QPointer entries turn null when
 * that happens, so forget_deleted() can sweep them out later. remove_theme_folder() makes such a
 * worker itself, and stop() interrupts all of them before it waits for the first.
 */
#include "theme/theme_workers.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "log.hpp"
#include "platform/loaded_library.hpp"
#include "theme/install_paths.hpp"
#include "theme/installed_themes.hpp"
#include "theme/theme_folder_deletion.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::theme {

theme_workers::~theme_workers()
{
	stop(exit_wait);
}

void theme_workers::adopt(QThread *worker)
{
	forget_deleted();
	// A parent would delete the worker along with itself, even while the thread still runs.
	worker->setParent(nullptr);
	// Queued to this thread: the worker's object is deleted here, after its thread has left run().
	QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater, Qt::UniqueConnection);
	// It may have ended before the connection.
	if (worker->isFinished())
		worker->deleteLater();
	_workers.emplace_back(worker);
}

void theme_workers::remove_theme_folder(const std::filesystem::path &folder)
{
	std::error_code error;
	std::filesystem::path set_aside;
	try {
		set_aside = set_aside_theme(folder, installing_folder(), error);
	} catch (const std::exception &failure) {
		VEXRA_LOG(LOG_WARNING, "Cannot remove the theme folder '%s' of an installation that did not end: %s",
			  util::escape_for_log(util::utf8(folder)).c_str(),
			  util::escape_for_log(failure.what()).c_str());
		return;
	}
	if (set_aside.empty()) {
		// A folder that is already gone is what was wanted, so it is not logged.
		if (error != std::errc::no_such_file_or_directory)
			VEXRA_LOG(LOG_WARNING,
				  "Cannot remove the theme folder '%s' of an installation that did not end: %s",
				  util::escape_for_log(util::utf8(folder)).c_str(),
				  util::escape_for_log(error.message()).c_str());
		return;
	}
	auto *deletion = new theme_folder_deletion(set_aside, folder);
	// Adopted before it starts, so the finished signal is connected before the thread can end.
	adopt(deletion);
	deletion->start(QThread::LowPriority);
}

bool theme_workers::stop(std::chrono::milliseconds wait)
{
	forget_deleted();
	for (const auto &worker : _workers)
		worker->requestInterruption();
	// One deadline for all workers: with 5000 ms, if the first takes 3000, the second gets at most
	// 2000.
	const auto deadline = std::chrono::steady_clock::now() + wait;
	size_t still_running = 0;
	for (const auto &worker : _workers) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		// The clamp to 0 matters: a negative remainder cast to unsigned long would become a huge
		// wait. With 0, a worker that has ended still counts as ended.
		if (!worker->wait(static_cast<unsigned long>(std::max<long long>(left.count(), 0))))
			++still_running;
	}
	// What ended goes now, while its code is surely loaded; what did not deletes itself once it ends.
	for (auto &worker : _workers)
		if (worker && worker->isFinished())
			delete worker.data();
	forget_deleted();
	if (still_running == 0)
		return true;
	// The last argument does more than choose words: evaluating it is what asks for the library to
	// stay loaded.
	VEXRA_LOG(LOG_WARNING,
		  "%zu of the plug-in's workers on the installed themes did not stop within %lld ms; the plug-in %s.",
		  still_running, static_cast<long long>(wait.count()),
		  platform::keep_this_library_loaded() ? "stays loaded until OBS ends" : "cannot be kept loaded");
	return false;
}

size_t theme_workers::running() const
{
	return static_cast<size_t>(std::count_if(_workers.begin(), _workers.end(), [](const QPointer<QThread> &worker) {
		return worker && !worker->isFinished();
	}));
}

void theme_workers::forget_deleted()
{
	_workers.erase(std::remove_if(_workers.begin(), _workers.end(),
				      [](const QPointer<QThread> &worker) { return worker.isNull(); }),
		       _workers.end());
}

} // namespace vexra::theme

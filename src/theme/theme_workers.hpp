#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include <QPointer>
#include <QThread>

namespace vexra::theme {

// The workers on the theme folders that must not outlive the module, once whoever started them has let them
// go: the look at the installed themes at OBS's start, a dialog's look or removal after its window closed, the
// deletion of the folders of installations that did not end. Each deletes itself when it ends. At OBS's exit
// every one is asked to stop (a removal leaves its rest in the hidden folder beside the themes, for the next
// survey) and all are waited for together, as long as for the installer; if one still runs then, the module
// stays loaded until the process ends rather than unloading under it. Used on the user-interface thread.
class theme_workers {
public:
	theme_workers() = default;
	// Stops what still runs, as at exit.
	~theme_workers();
	theme_workers(const theme_workers &) = delete;
	theme_workers &operator=(const theme_workers &) = delete;

	// Takes `worker`, started or not, ended or not: no one else deletes it from now on.
	void adopt(QThread *worker);
	// Removes the folder of a theme that no collection uses: out of the themes folder at once (one rename),
	// deleted on a worker. A failure is logged.
	void remove_theme_folder(const std::filesystem::path &folder);
	// Asks each to stop and waits at most `wait` for all of them; one that has not ended by then keeps the
	// module loaded, and the log says so. Returns whether every one ended.
	bool stop(std::chrono::milliseconds wait);
	// How many have not ended yet.
	size_t running() const;

	// A worker stops within the entry or text it is at; only a stalled disk keeps it longer.
	static constexpr std::chrono::milliseconds exit_wait{5000};

private:
	void forget_deleted();

	std::vector<QPointer<QThread>> _workers;
};

} // namespace vexra::theme

#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include <QThread>

namespace vexra::theme {

// Deletes, on a worker, the folder of a theme that no collection uses (an installation that did not end),
// once set_aside_theme has moved it out of the themes folder: a large theme takes a while, and OBS's window
// must not wait for it. Asked to stop, it ends within the entry it is at; what is left goes at the next
// survey. A failure is logged.
class theme_folder_deletion : public QThread {
	Q_OBJECT

public:
	// `set_aside`: what set_aside_theme returned; `folder`: where the theme was, for the log.
	theme_folder_deletion(std::filesystem::path set_aside, std::filesystem::path folder, QObject *parent = nullptr);
	// Only once the thread has ended.
	~theme_folder_deletion() override;

private:
	void run() override;

	// Held while run() runs: QThread's own end lies in QtCore, where a race detector cannot see it, so the
	// deleting thread takes this before the fields go.
	std::mutex _running;
	const std::filesystem::path _set_aside;
	const std::filesystem::path _folder;
};

} // namespace vexra::theme

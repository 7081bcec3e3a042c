#pragma once

#include <string>

#include <QString>
#include <QUrl>
#include <QWidget>

namespace vexra::browser {

// One embedded page, whichever engine draws it: obs-browser's or the plug-in's own. A live child of the
// parent it was made with, already loading its first address. Signals come on the user-interface thread.
class page_view : public QWidget {
	Q_OBJECT

public:
	// Navigates to `url` (UTF-8).
	virtual void set_url(const std::string &url) = 0;

signals:
	void title_changed(const QString &title);
	// The full address after each navigation.
	void url_changed(const QString &url);
	// The page asked for a new window (a link with a target, window.open after a click). Only the plug-in's
	// own engine reports it; what to do with the address is the owner's choice.
	void window_requested(const QUrl &url);

protected:
	explicit page_view(QWidget *parent) : QWidget(parent) {}
};

} // namespace vexra::browser

#pragma once

#include <string>

#include <QUrl>

#include "browser/qcef.hpp"

class QTextBrowser;

namespace vexra::test {

// An embedded page for the stand-in obs-browser: fetches pages with libcurl (loopback hosts only),
// renders their HTML in a QTextBrowser, follows clicked links, and reports each navigation by
// urlChanged (full address after redirects) and then titleChanged, like a browser would.
// Navigation is asynchronous: setURL returns at once and the page loads from the event loop.
class qcef_widget : public QCefWidget {
	Q_OBJECT

public:
	qcef_widget(QWidget *parent, const std::string &url);

	void setURL(const std::string &url) override;

	QTextBrowser *view() const { return page; }
	QUrl current_url() const { return current; }

private:
	void navigate(const QUrl &url);
	void load(const QUrl &url);

	QTextBrowser *page;
	QUrl current;
};

} // namespace vexra::test

#pragma once

// The embedded-browser interface that obs-browser publishes for front-end plug-ins, declared here as
// this module uses it. obs-browser owns the implementation; both sides compile the same declaration,
// so the signal indexes of QCefWidget agree and signals connect with member-function pointers.
#include <string>

#include <QString>
#include <QWidget>

// obs-browser's cookie store; this module always passes none and so shares the default store.
class QCefCookieManager;

// One embedded page. A live child of the parent it was created with.
class QCefWidget : public QWidget {
	Q_OBJECT

protected:
	explicit QCefWidget(QWidget *parent) : QWidget(parent) {}

public:
	// Navigates to `url` (UTF-8).
	virtual void setURL(const std::string &url) = 0;

signals:
	void titleChanged(const QString &title);
	void urlChanged(const QString &url);
};

// Factory of embedded pages; obs-browser hands out a fresh one per request.
class QCef {
public:
	virtual ~QCef() = default;

	// Browser start-up, done by obs-browser itself before any front-end plug-in asks for pages.
	virtual bool init_browser() = 0;
	virtual bool initialized() = 0;
	virtual bool wait_for_browser_init() = 0;

	// A new page on `url` (UTF-8), already loading, child of `parent`.
	virtual QCefWidget *create_widget(QWidget *parent, const std::string &url,
					  QCefCookieManager *cookie_manager = nullptr) = 0;
};

#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
class QWebEngineCertificateError;
class QWebEngineNewWindowRequest;
#endif
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
class QWebEnginePermission;
#endif

namespace vexra::browser::engine {

class page_engine;

// A page of the plug-in's engine, with what a page may do: it navigates the web (https, http, data:,
// about:blank) and nothing else, gets no permission (camera, microphone, location, notifications, screen,
// files), no certificate exception, no download, no dialog over OBS, no full screen. A request for a new
// window reaches its owner as `window_requested`. A renderer that crashed is started again once.
class engine_page : public QWebEnginePage {
	Q_OBJECT

public:
	engine_page(page_engine &engine, QObject *parent);
	~engine_page() override;

	// Whether a page may go to `url` at all.
	static bool allowed_navigation(const QUrl &url);

signals:
	void window_requested(const QUrl &url);

protected:
	bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool main_frame) override;
	void javaScriptAlert(const QUrl &origin, const QString &message) override;
	bool javaScriptConfirm(const QUrl &origin, const QString &message) override;
	bool javaScriptPrompt(const QUrl &origin, const QString &message, const QString &default_value,
			      QString *result) override;
	void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
				      const QString &source) override;
	QStringList chooseFiles(FileSelectionMode mode, const QStringList &old_files,
				const QStringList &accepted_mime_types) override;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
	bool certificateError(const QWebEngineCertificateError &error) override;
	QWebEnginePage *createWindow(WebWindowType type) override;
#endif

private:
	void refuse_permissions();
	void restart_after_crash(RenderProcessTerminationStatus status, int code);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	void refuse_certificate(QWebEngineCertificateError error);
	void new_window(QWebEngineNewWindowRequest &request);
#endif

	// The engine may go first (the module unloads while OBS has not come to a page's deletion yet).
	QPointer<page_engine> _engine;
	bool _restarted = false;
};

} // namespace vexra::browser::engine

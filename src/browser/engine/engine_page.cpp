#include "browser/engine/engine_page.hpp"

#include <functional>

#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineNewWindowRequest>
#else
#include <QWebEngineQuotaRequest>
#endif
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
#include <QWebEngineDesktopMediaRequest>
#endif
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#endif

#include "browser/engine/page_engine.hpp"
#include "log.hpp"
#include "util/log_escape.hpp"

namespace vexra::browser::engine {
namespace {
// An address as the log shows it: no query or user part (they may carry the machine token), cut short.
std::string loggable(const QUrl &url)
{
	return util::escape_for_log(
		url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).left(200).toStdString());
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// Qt 5 tells the address of a new window only by navigating a page made for it: this one takes the address
// and goes, and never shows anything.
class window_catcher : public QWebEnginePage {
public:
	window_catcher(QWebEngineProfile *profile, std::function<void(const QUrl &)> take)
		: QWebEnginePage(profile, nullptr),
		  _take(std::move(take))
	{
	}

protected:
	bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
	{
		if (_take)
			_take(url);
		_take = nullptr;
		deleteLater();
		return false;
	}

private:
	std::function<void(const QUrl &)> _take;
};
#endif
} // namespace

engine_page::engine_page(page_engine &engine, QObject *parent)
	: QWebEnginePage(engine.profile(), parent),
	  _engine(&engine)
{
	engine.page_made();
	refuse_permissions();
	connect(this, &QWebEnginePage::renderProcessTerminated, this, &engine_page::restart_after_crash);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	connect(this, &QWebEnginePage::certificateError, this, &engine_page::refuse_certificate);
	connect(this, &QWebEnginePage::newWindowRequested, this, &engine_page::new_window);
#endif
}

engine_page::~engine_page()
{
	if (_engine)
		_engine->page_gone();
}

bool engine_page::allowed_navigation(const QUrl &url)
{
	const QString scheme = url.scheme().toLower();
	if (scheme == "https" || scheme == "http" || scheme == "data")
		return true;
	return scheme == "about" && url.path() == "blank";
}

bool engine_page::acceptNavigationRequest(const QUrl &url, NavigationType, bool main_frame)
{
	if (allowed_navigation(url))
		return true;
	VEXRA_LOG(LOG_WARNING, "A page's %s was refused: %s", main_frame ? "navigation" : "frame",
		  loggable(url).c_str());
	return false;
}

// A page never puts a dialog over OBS's window, where a streamer may be live.
void engine_page::javaScriptAlert(const QUrl &, const QString &) {}

bool engine_page::javaScriptConfirm(const QUrl &, const QString &)
{
	return false;
}

bool engine_page::javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *)
{
	return false;
}

// A page's console is its own business, and can be as loud as it likes: OBS's log stays readable.
void engine_page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &) {}

QStringList engine_page::chooseFiles(FileSelectionMode, const QStringList &, const QStringList &)
{
	return {};
}

void engine_page::refuse_permissions()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
	connect(this, &QWebEnginePage::permissionRequested, this, [](QWebEnginePermission permission) {
		VEXRA_LOG(LOG_INFO, "A page's request for a permission was refused: %s",
			  loggable(permission.origin()).c_str());
		permission.deny();
	});
#else
	connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
		VEXRA_LOG(LOG_INFO, "A page's request for a permission (%d) was refused: %s", static_cast<int>(feature),
			  loggable(origin).c_str());
		setFeaturePermission(origin, feature, PermissionDeniedByUser);
	});
#endif
	connect(this, &QWebEnginePage::fullScreenRequested, this,
		[](QWebEngineFullScreenRequest request) { request.reject(); });
	connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
		[](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
		[](QWebEngineFileSystemAccessRequest request) { request.reject(); });
#else
	connect(this, &QWebEnginePage::quotaRequested, this, [](QWebEngineQuotaRequest request) { request.reject(); });
#endif
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
	connect(this, &QWebEnginePage::desktopMediaRequested, this,
		[](const QWebEngineDesktopMediaRequest &request) { request.cancel(); });
#endif
}

void engine_page::restart_after_crash(RenderProcessTerminationStatus status, int code)
{
	if (status == NormalTerminationStatus)
		return;
	if (_restarted) {
		VEXRA_LOG(LOG_ERROR, "The renderer of %s ended again (status %d, code %d); the page stays blank.",
			  loggable(url()).c_str(), static_cast<int>(status), code);
		return;
	}
	_restarted = true;
	VEXRA_LOG(LOG_WARNING, "The renderer of %s ended (status %d, code %d); the page is loaded once more.",
		  loggable(url()).c_str(), static_cast<int>(status), code);
	QTimer::singleShot(0, this, [this] { triggerAction(QWebEnginePage::Reload); });
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
void engine_page::refuse_certificate(QWebEngineCertificateError error)
{
	VEXRA_LOG(LOG_WARNING, "A page's certificate was refused (%s): %s",
		  util::escape_for_log(error.description().left(200).toStdString()).c_str(),
		  loggable(error.url()).c_str());
	error.rejectCertificate();
}

void engine_page::new_window(QWebEngineNewWindowRequest &request)
{
	emit window_requested(request.requestedUrl());
}
#else
bool engine_page::certificateError(const QWebEngineCertificateError &error)
{
	VEXRA_LOG(LOG_WARNING, "A page's certificate was refused (%s): %s",
		  util::escape_for_log(error.errorDescription().left(200).toStdString()).c_str(),
		  loggable(error.url()).c_str());
	return false;
}

QWebEnginePage *engine_page::createWindow(WebWindowType)
{
	QPointer<engine_page> self(this);
	return new window_catcher(profile(), [self](const QUrl &url) {
		if (self)
			emit self->window_requested(url);
	});
}
#endif

} // namespace vexra::browser::engine

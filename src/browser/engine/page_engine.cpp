#include "browser/engine/page_engine.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QCoreApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QWebEngineDownloadRequest>
#else
#include <QWebEngineDownloadItem>
#endif

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <obs-module.h>
#include <util/util.hpp>

#include "browser/engine/request_filter.hpp"
#include "configuration.hpp"
#include "log.hpp"
#include "platform/loaded_library.hpp"
#include "util/log_escape.hpp"

namespace vexra::browser::engine {
namespace {
constexpr char engine_key[] = "page_engine";

std::unique_ptr<page_engine> engine_instance;

// Chromium's sandbox cannot start as root; the engine's own documented switches turn it off, and only a
// user who sets one of them runs pages so. The plug-in never does.
bool sandbox_refuses_root()
{
#ifdef _WIN32
	return false;
#else
	if (geteuid() != 0)
		return false;
	const char *switch_value = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
	if (switch_value && *switch_value && std::string(switch_value) != "0")
		return false;
	return !QCoreApplication::arguments().contains("--no-sandbox");
#endif
}

// The folder is the user's alone: another user could read the service's cookies from it otherwise.
// False when it cannot be made so (a link, or another user's folder), and the pages then keep nothing.
bool make_private_folder(const std::filesystem::path &folder)
{
	std::error_code error;
	std::filesystem::create_directories(folder, error);
#ifdef _WIN32
	return !error && std::filesystem::is_directory(folder, error);
#else
	struct stat status = {};
	if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
		return false;
	if ((status.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
		return false;
	return true;
#endif
}

template<typename Download> void refuse_download(Download *download)
{
	VEXRA_LOG(LOG_WARNING, "A page asked to download %s; pages download nothing.",
		  util::escape_for_log(
			  download->url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).left(200).toStdString())
			  .c_str());
	download->cancel();
}
} // namespace

page_engine::page_engine() : QObject(nullptr) {}

// The profile must outlive every page: one whose deletion OBS has not come to yet keeps it, and both go
// with the process.
page_engine::~page_engine()
{
	if (_pages == 0) {
		delete _profile.data();
	} else if (_profile) {
		_profile->setParent(nullptr);
		_filter.release();
	}
}

void page_engine::initialize()
{
	if (engine_instance)
		return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#else
	QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
#endif
	engine_instance = std::make_unique<page_engine>();
}

void page_engine::finalize()
{
	engine_instance.reset();
}

page_engine *page_engine::instance()
{
	return engine_instance.get();
}

page_engine::availability page_engine::state() const
{
	if (_shut_down)
		return availability::closing;
	auto store = configuration::instance();
	if (store) {
		auto settings = store->get();
		obs_data_set_default_bool(settings.get(), engine_key, true);
		if (!obs_data_get_bool(settings.get(), engine_key))
			return availability::turned_off;
	}
	if (sandbox_refuses_root())
		return availability::as_root;
	return availability::usable;
}

std::string page_engine::unavailable_reason() const
{
	switch (state()) {
	case availability::usable:
		return {};
	case availability::closing:
		return "OBS Studio is closing";
	case availability::as_root:
		return "OBS Studio runs as root, where the page engine's sandbox cannot start";
	case availability::turned_off:
		return "the page engine is turned off in the plug-in's settings (\"page_engine\": false)";
	}
	return {};
}

QWebEngineProfile *page_engine::profile()
{
	if (!_profile)
		_profile = make_profile();
	return _profile;
}

QWebEngineProfile *page_engine::make_profile()
{
	// Qt WebEngine cannot be unloaded once it has run: its threads and helper processes outlive any
	// module unload, so the module, and the engine's libraries with it, stay until the process ends.
	if (!platform::keep_this_library_loaded())
		VEXRA_LOG(LOG_WARNING, "Cannot keep the page engine loaded until OBS Studio ends.");

	obs_module_t *module = obs_current_module();
	BPtr<char> path = module ? obs_module_get_config_path(module, "pages") : nullptr;
	std::filesystem::path folder = path ? std::filesystem::u8path(path.Get()) : std::filesystem::path();
	QWebEngineProfile *made = nullptr;
	if (!folder.empty() && make_private_folder(folder)) {
		made = new QWebEngineProfile(QStringLiteral("vexra"), this);
		const QString root = QString::fromStdString(folder.u8string());
		made->setPersistentStoragePath(root + "/storage");
		made->setCachePath(root + "/cache");
		made->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
		made->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
	} else {
		VEXRA_LOG(LOG_WARNING, "The page engine's folder is not this user's alone; pages keep no cookies "
				       "or cache this time.");
		made = new QWebEngineProfile(this);
	}

	QWebEngineSettings *settings = made->settings();
	settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
	settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
	settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
	settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
	settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
	settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
	settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
	settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
	settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
	settings->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
	settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
	// Alerts play their sound without anybody clicking the page.
	settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

	_filter = std::make_unique<request_filter>();
	made->setUrlRequestInterceptor(_filter.get());
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
	connect(made, &QWebEngineProfile::downloadRequested, this,
		[](QWebEngineDownloadRequest *download) { refuse_download(download); });
#else
	connect(made, &QWebEngineProfile::downloadRequested, this,
		[](QWebEngineDownloadItem *download) { refuse_download(download); });
#endif
	VEXRA_LOG(LOG_INFO, "The plug-in's page engine (Qt WebEngine %s) shows the pages obs-browser does not.",
		  qVersion());
	return made;
}

void page_engine::shut_down()
{
	if (_shut_down)
		return;
	_shut_down = true;
	emit stopping();
}

} // namespace vexra::browser::engine

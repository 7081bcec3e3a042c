#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace vexra::browser::engine {

// Every request a page makes, for itself or for what it embeds: only the web's own schemes go out. A page
// never reads this machine's files, and never the plug-in's or Qt's resources.
class request_filter : public QWebEngineUrlRequestInterceptor {
	Q_OBJECT

public:
	using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

	void interceptRequest(QWebEngineUrlRequestInfo &info) override;

	// Whether a page may load or embed `scheme` (lower case).
	static bool allowed_scheme(const QString &scheme);
};

} // namespace vexra::browser::engine

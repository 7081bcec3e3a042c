#include "browser/engine/request_filter.hpp"

#include <QUrl>

namespace vexra::browser::engine {

bool request_filter::allowed_scheme(const QString &scheme)
{
	// data: and blob: stay inside the page; wss: and ws: are a page's live connections.
	return scheme == "https" || scheme == "http" || scheme == "wss" || scheme == "ws" || scheme == "data" ||
	       scheme == "blob" || scheme == "about";
}

// Called on the engine's own threads: it keeps no state.
void request_filter::interceptRequest(QWebEngineUrlRequestInfo &info)
{
	if (!allowed_scheme(info.requestUrl().scheme().toLower()))
		info.block(true);
}

} // namespace vexra::browser::engine

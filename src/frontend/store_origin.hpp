#pragma once

#include <QString>
#include <QUrl>

namespace vexra::frontend {

// Where the theme store lives: the scheme, host and port of the store page the plug-in opens. Only
// pages there may start an installation or make the plug-in drop its machine token.
class store_origin {
public:
	// The store page the plug-in opens (the web address "obs/").
	static store_origin current();

	explicit store_origin(const QUrl &store_page);

	// Same scheme, same host (in any case) and same port, a missing port being the scheme's own.
	bool contains(const QUrl &url) const;
	// A theme archive may come from any web server, but not over a weaker scheme than the store's.
	bool allows_download(const QUrl &url) const;
	bool secure() const { return scheme == "https"; }

private:
	QString scheme;
	QString host;
	int port;
};

} // namespace vexra::frontend

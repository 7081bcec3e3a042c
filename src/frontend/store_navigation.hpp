#pragma once

#include <functional>

#include <QString>
#include <QUrl>

#include "frontend/store_origin.hpp"

namespace vexra::frontend {

// What one navigation of the theme store's page asks of the plug-in. Only the store itself asks anything:
// a page elsewhere (another host, port or scheme, a data: page) or another path that merely contains a
// marker asks nothing.
struct store_navigation {
	enum class kind {
		nothing,          // an ordinary page
		outside_store,    // a marker path, but not on the store's scheme, host and port
		token_invalid,    // the store rejected the machine token
		cancel,           // the store's download page without a theme: the user backed out
		refused_download, // a theme whose archive address is not as safe as the store's
		theme,            // a theme chosen: `download` and `name`
	};

	kind what = kind::nothing;
	QUrl address;  // the page's address as read
	QUrl download; // the archive's address (refused_download and theme)
	QString name;  // the theme's name, fully decoded and cleaned (clean_theme_name) (theme)
};

// Reads the page address `url`. `store` is asked only for a marker path, since it reads the settings.
store_navigation read_store_navigation(const QString &url, const std::function<store_origin()> &store);

// A theme's name from the page as the question, the installer and the collection show it: without control
// and format characters (which could hide or reorder what the user reads) and line or paragraph
// separators, and at most theme_name_limit code points, cut between characters as the user sees them.
constexpr int theme_name_limit = 80;
QString clean_theme_name(const QString &name);

// The download address travels as the hexadecimal form of its UTF-8 bytes.
QString hex_to_string(const QString &text);

} // namespace vexra::frontend

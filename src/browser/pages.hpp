#pragma once

#include <string>

class QUrl;
class QWidget;

namespace vexra::browser {

class page_view;

// Where the plug-in's pages come from, chosen here and nowhere else: obs-browser where it is loaded and
// shows pages in this OBS, else the plug-in's own page engine, else nothing (and the user is told).
enum class page_maker { obs_browser, own_engine, none };

// For the docks and the theme store.
page_maker widget_pages();
// For the sources: the type of their private child, or null when no pages can be had.
const char *child_source_type();

// A new page on `url`, a live child of `parent`, already loading. Throws std::runtime_error saying why,
// when no page can be had.
page_view *create_page(QWidget *parent, const std::string &url);

// A page asked for a new window: an https address opens in the user's web browser, anything else is
// ignored (and logged).
void open_requested_window(const QUrl &url);

// Why the docks and the store have no pages, for the log (English); empty when they have.
std::string missing_pages_reason();
// Why the sources have no page, for the log; empty when they have.
std::string missing_sources_reason();
// The locale key of the message that tells the user so, and what to install.
const char *missing_pages_text_key();

// The type id of the plug-in's own page source.
extern const char engine_source_type[];

} // namespace vexra::browser

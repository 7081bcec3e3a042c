#pragma once

class QCef;

// Borrowing obs-browser's embedded browser, found at run time. Every call starts the lookup afresh.
namespace vexra::browser {

// obs-browser's library handle (may be null). Throws when obs-browser is not loaded.
void *obs_browser_library();

// Whether obs-browser can show embedded pages in this OBS: not when OBS runs on Wayland, where obs-browser
// itself creates none.
bool embedded_pages_available();

// A fresh factory from obs-browser, owned by the caller (may be null). Throws when obs-browser,
// its library or its factory function cannot be found.
QCef *create_qcef();

} // namespace vexra::browser

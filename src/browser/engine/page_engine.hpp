#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QPointer>

class QWebEngineProfile;

namespace vexra::browser::engine {

class request_filter;

// The plug-in's own page engine (Qt WebEngine): one per process, made when the module loads and
// released when it unloads. It shows the plug-in's pages where OBS has no obs-browser. Every engine
// object lives on OBS's user-interface thread.
class page_engine : public QObject {
	Q_OBJECT

public:
	page_engine();
	~page_engine() override;

	// At the module's load, before any Qt Quick window exists: the engine draws through Qt Quick's software
	// renderer, since its OpenGL renderer fights OBS's own graphics context for the same display.
	static void initialize();
	static void finalize();
	// Empty before initialize and after finalize.
	static page_engine *instance();

	enum class availability { usable, closing, as_root, turned_off };
	availability state() const;
	bool usable() const { return state() == availability::usable; }
	// Why the engine cannot show pages (English, for the log); empty when it can.
	std::string unavailable_reason() const;
	// Made on first use; holds the cookies and the cache of every page in the plug-in's configuration
	// folder, so the service's pages stay signed in.
	QWebEngineProfile *profile();
	// At OBS's exit: every page stops and goes before Qt does. Pages made after this are refused.
	void shut_down();
	bool shutting_down() const { return _shut_down; }
	// Every page counts itself in and out: the profile must outlive them all.
	void page_made() { ++_pages; }
	void page_gone() { --_pages; }

signals:
	// Sent at OBS's exit; every page listens and takes itself down.
	void stopping();

private:
	QWebEngineProfile *make_profile();

	QPointer<QWebEngineProfile> _profile;
	std::unique_ptr<request_filter> _filter;
	bool _shut_down = false;
	int _pages = 0;
};

} // namespace vexra::browser::engine

#pragma once

#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <obs.hpp>

class QQuickWindow;
class QWebEngineView;

namespace vexra::browser::engine {

class frame_mailbox;
class page_engine;

// What a source asks of its page.
struct page_request {
	QString url;
	int width = 800;
	int height = 600;
	// Frames per second at most; 0 takes OBS's own frame rate.
	double fps = 0;
	// Runs only while the source is shown somewhere in OBS.
	bool shutdown_when_hidden = true;
	// The page's sound becomes the source's own audio in OBS, and never reaches the system's output;
	// otherwise it plays to the system's output as any page's would.
	bool reroute_audio = false;
};

// A page drawn for OBS's video: a view that is never put on screen, whose picture is copied only when the
// engine has drawn a new one, at most at the frame rate asked for, into the mailbox the source reads from
// the graphics thread. Lives on the user-interface thread; a source talks to it through queued calls and
// lets it go with deleteLater.
class offscreen_page : public QObject {
	Q_OBJECT

public:
	// `source` is the one whose audio the page's sound becomes; held weakly.
	offscreen_page(page_engine &engine, std::shared_ptr<frame_mailbox> mailbox, obs_source_t *source);
	~offscreen_page() override;

	void apply(const page_request &request);
	// The source is shown somewhere (true) or nowhere any more.
	void set_shown(bool shown);

private:
	bool wanted() const;
	void make_view();
	void drop_view();
	void hook_renderers();
	static void keep_transparent(QQuickWindow *window);
	void frame_rendered();
	void grab();
	double frame_rate() const;
	void refill_copies();
	QImage *free_frame(QSize size);
	bool eventFilter(QObject *watched, QEvent *event) override;

	page_engine &_engine;
	std::shared_ptr<frame_mailbox> _mailbox;
	OBSWeakSourceAutoRelease _source;
	page_request _request;
	bool _applied = false;
	bool _shown = false;
	QPointer<QWebEngineView> _view;
	QList<QPointer<QQuickWindow>> _hooked;
	QTimer _grab_timer;
	QElapsedTimer _since_grab;
	// Copies allowed now, refilled at the frame rate.
	static constexpr double copies_in_hand = 2.0;
	double _copies = copies_in_hand;
	QElapsedTimer _copy_clock;
	bool _grabbing = false;
	// Pictures copied before, each written again once neither the mailbox nor the graphics thread holds it.
	QList<QImage> _frames;
};

} // namespace vexra::browser::engine

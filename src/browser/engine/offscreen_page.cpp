#include "browser/engine/offscreen_page.hpp"

#include <algorithm>
#include <cmath>

#include <QChildEvent>
#include <QEvent>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebEngineView>

#include <obs.h>

#include "browser/engine/audio_bridge.hpp"
#include "browser/engine/engine_page.hpp"
#include "browser/engine/frame_mailbox.hpp"
#include "browser/engine/page_engine.hpp"

namespace vexra::browser::engine {
namespace {
// Sizes a page is laid out at: OBS's sources may be 1 pixel, textures may not be larger than this.
constexpr int smallest_side = 1;
constexpr int largest_side = 8192;

double obs_frame_rate()
{
	obs_video_info video = {};
	if (!obs_get_video_info(&video) || video.fps_den == 0 || video.fps_num == 0)
		return 30.0;
	return static_cast<double>(video.fps_num) / video.fps_den;
}
} // namespace

offscreen_page::offscreen_page(page_engine &engine, std::shared_ptr<frame_mailbox> mailbox, obs_source_t *source)
	: QObject(nullptr),
	  _engine(engine),
	  _mailbox(std::move(mailbox)),
	  _source(obs_source_get_weak_source(source))
{
	_grab_timer.setSingleShot(true);
	_grab_timer.setTimerType(Qt::PreciseTimer);
	connect(&_grab_timer, &QTimer::timeout, this, &offscreen_page::grab);
	connect(&_engine, &page_engine::stopping, this, &offscreen_page::drop_view);
}

offscreen_page::~offscreen_page()
{
	drop_view();
}

void offscreen_page::apply(const page_request &request)
{
	const bool moved = !_applied || request.url != _request.url;
	const bool resized = !_applied || request.width != _request.width || request.height != _request.height;
	// The bridge and its scripts go into a page before it loads: a page whose sound goes elsewhere now
	// starts again.
	const bool rerouted = _applied && request.reroute_audio != _request.reroute_audio;
	_request = request;
	_request.width = std::clamp(_request.width, smallest_side, largest_side);
	_request.height = std::clamp(_request.height, smallest_side, largest_side);
	_applied = true;
	if (!wanted()) {
		drop_view();
		return;
	}
	if (rerouted)
		drop_view();
	if (!_view) {
		make_view();
		return;
	}
	if (resized)
		_view->resize(_request.width, _request.height);
	if (moved)
		_view->setUrl(QUrl(_request.url, QUrl::TolerantMode));
}

void offscreen_page::set_shown(bool shown)
{
	_shown = shown;
	if (!_applied)
		return;
	if (!wanted())
		drop_view();
	else if (!_view)
		make_view();
}

bool offscreen_page::wanted() const
{
	return _applied && !_engine.shutting_down() && (_shown || !_request.shutdown_when_hidden);
}

void offscreen_page::make_view()
{
	_view = new QWebEngineView();
	// Drawn for OBS only: the window system never shows it, yet the engine draws it as a shown page.
	_view->setAttribute(Qt::WA_DontShowOnScreen);
	auto *page = new engine_page(_engine, _view);
	page->setBackgroundColor(Qt::transparent);
	if (_request.reroute_audio)
		(new audio_bridge(_source, page))->attach(*page);
	_view->setPage(page);
	_view->installEventFilter(this);
	connect(page, &QWebEnginePage::loadStarted, this, &offscreen_page::hook_renderers);
	connect(page, &QWebEnginePage::loadFinished, this, &offscreen_page::hook_renderers);
	_view->resize(_request.width, _request.height);
	_view->show();
	_view->setUrl(QUrl(_request.url, QUrl::TolerantMode));
	hook_renderers();
}

// Never while it paints: the view goes once control is back in Qt's loop.
void offscreen_page::drop_view()
{
	_grab_timer.stop();
	_hooked.clear();
	if (_view) {
		_view->removeEventFilter(this);
		_view->page()->triggerAction(QWebEnginePage::Stop);
		_view->hide();
		_view->deleteLater();
		_view.clear();
	}
	_mailbox->clear();
	_frames.clear();
}

// The engine puts its drawing surface into the view when the page's renderer starts, and again after it
// crashed: each one is watched once.
void offscreen_page::hook_renderers()
{
	if (!_view)
		return;
	for (QQuickWidget *surface : _view->findChildren<QQuickWidget *>()) {
		QQuickWindow *window = surface->quickWindow();
		if (!window ||
		    std::any_of(_hooked.begin(), _hooked.end(), [window](const auto &w) { return w == window; }))
			continue;
		_hooked.append(window);
		connect(window, &QQuickWindow::afterRendering, this, &offscreen_page::frame_rendered,
			Qt::DirectConnection);
		// Qt WebEngine 6 takes the page's own background for the surface's clear colour, under a picture
		// that holds that background already: a half-transparent page would come out twice as dense.
		keep_transparent(window);
		connect(window, &QQuickWindow::colorChanged, this, [window] { keep_transparent(window); });
	}
}

void offscreen_page::keep_transparent(QQuickWindow *window)
{
	if (window->color() != QColor(Qt::transparent))
		window->setColor(Qt::transparent);
}

bool offscreen_page::eventFilter(QObject *watched, QEvent *event)
{
	// A child added is not built yet; it is looked at once control is back in the loop.
	if (watched == _view && event->type() == QEvent::ChildAdded)
		QTimer::singleShot(0, this, &offscreen_page::hook_renderers);
	return QObject::eventFilter(watched, event);
}

double offscreen_page::frame_rate() const
{
	return _request.fps > 0 ? _request.fps : obs_frame_rate();
}

// Copies are counted against OBS's frame rate over time, not spaced by its period: a copy that the
// engine's timing put just late would otherwise miss OBS's frame and leave the next one two copies.
// Up to two copies are in hand, and two come no closer than half a period.
void offscreen_page::refill_copies()
{
	const double fps = frame_rate();
	if (_copy_clock.isValid())
		_copies = std::min(copies_in_hand, _copies + _copy_clock.restart() * fps / 1000.0);
	else
		_copy_clock.start();
}

// The engine drew a new picture; it is copied when the frame rate allows, once however often it drew
// meanwhile. A grab that draws again is not a new picture.
void offscreen_page::frame_rendered()
{
	if (_grabbing || _grab_timer.isActive())
		return;
	refill_copies();
	const double period_ms = 1000.0 / frame_rate();
	double wait_ms = _copies >= 1 ? 0 : (1 - _copies) * period_ms;
	if (_since_grab.isValid())
		wait_ms = std::max(wait_ms, period_ms / 2 - _since_grab.elapsed());
	_grab_timer.start(static_cast<int>(std::ceil(std::max(0.0, wait_ms))));
}

void offscreen_page::grab()
{
	if (!_view)
		return;
	auto *surface = _view->findChild<QQuickWidget *>();
	if (!surface)
		return;
	_since_grab.restart();
	refill_copies();
	_copies = std::max(0.0, _copies - 1);
	// With Qt Quick's software renderer the surface paints the picture it last drew: the copy is that
	// picture's, where its own grab would draw the whole page once more.
	const qreal ratio = surface->devicePixelRatioF();
	QImage *frame = free_frame(surface->size() * ratio);
	if (!frame)
		return;
	frame->setDevicePixelRatio(ratio);
	frame->fill(Qt::transparent);
	_grabbing = true;
	surface->render(frame, QPoint(), QRegion(), QWidget::RenderFlags());
	_grabbing = false;
	_mailbox->post(*frame);
}

// One in the mailbox, one the graphics thread draws from, one to write: three are enough at any pace,
// and a page at 60 fps maps no new memory for each of its pictures.
QImage *offscreen_page::free_frame(QSize size)
{
	constexpr qsizetype kept = 3;
	for (QImage &frame : _frames) {
		if (frame.size() == size && frame.isDetached())
			return &frame;
	}
	QImage fresh(size, QImage::Format_ARGB32_Premultiplied);
	if (fresh.isNull())
		return nullptr;
	for (QImage &frame : _frames) {
		if (frame.isDetached()) {
			frame = std::move(fresh);
			return &frame;
		}
	}
	if (_frames.size() >= kept)
		_frames.removeFirst();
	_frames.append(std::move(fresh));
	return &_frames.last();
}

} // namespace vexra::browser::engine

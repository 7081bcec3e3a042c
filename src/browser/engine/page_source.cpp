/*
 * Runs a web page behind an OBS source. Settings and visibility changes are posted as queued calls
 * to a page object on the user-interface thread, and its pictures come back through a mailbox that
 * both sides share. video_render takes a picture from the mailbox, copies it into a texture and
 * draws that at the size last set. Width and height are atomic because update may write them on
 * one thread while the size getters and video_render read them on others.
 */
#include "browser/engine/page_source.hpp"

#include <algorithm>
#include <stdexcept>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <obs.h>
#include <util/platform.h>

#include "browser/engine/frame_mailbox.hpp"
#include "browser/engine/offscreen_page.hpp"
#include "browser/engine/page_engine.hpp"
#include "log.hpp"

namespace vexra::browser::engine {
namespace {
QThread *interface_thread()
{
	return QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
}

// The clamp runs on the signed value before the cast, so -5 becomes 1 instead of wrapping to a
// huge number, and 10000 becomes 8192.
uint32_t dimension(obs_data_t *settings, const char *key)
{
	return static_cast<uint32_t>(std::clamp<long long>(obs_data_get_int(settings, key), 1, 8192));
}
} // namespace

page_source::page_source(obs_data_t *settings, obs_source_t *source)
	: obs::source_instance(settings, source),
	  _mailbox(std::make_shared<frame_mailbox>()),
	  _made_ns(os_gettime_ns())
{
	page_engine *engine = page_engine::instance();
	QThread *ui = interface_thread();
	if (!engine || !ui)
		throw std::runtime_error("The page engine is not running.");
	_page = new offscreen_page(*engine, _mailbox, source);
	// Qt lets an object be moved only from the thread it belongs to, so the creating thread does
	// it here, before update posts the first call.
	if (QThread::currentThread() != ui)
		_page->moveToThread(ui);
	update(settings);
}

// The page goes on its own thread; the texture in the graphics context.
page_source::~page_source()
{
	// Without a frame _first_frame_ns is still 0 and the times would mean nothing. 300 frames over
	// 10 s log as 30.0 per second.
	if (_frames > 0) {
		const double seconds = double(os_gettime_ns() - _first_frame_ns) / 1e9;
		VEXRA_LOG(LOG_DEBUG,
			  "A page drew %llu new frames in %.1f s (%.1f per second), the first %.0f ms "
			  "after its source was made.",
			  static_cast<unsigned long long>(_frames), seconds, seconds > 0 ? _frames / seconds : 0.0,
			  double(_first_frame_ns - _made_ns) / 1e6);
	}
	// Deletion is left to the page's own event loop; a plain delete here could destroy it while
	// that thread is using it.
	_page->deleteLater();
	if (_texture) {
		obs_enter_graphics();
		gs_texture_destroy(_texture);
		obs_leave_graphics();
	}
}

uint32_t page_source::get_width()
{
	return _width.load();
}

uint32_t page_source::get_height()
{
	return _height.load();
}

page_request page_source::read(obs_data_t *settings)
{
	page_request request;
	request.url = QString::fromUtf8(obs_data_get_string(settings, "url"));
	request.width = static_cast<int>(dimension(settings, "width"));
	request.height = static_cast<int>(dimension(settings, "height"));
	// Without fps_custom the request keeps its initial rate, and the "fps" setting is ignored.
	if (obs_data_get_bool(settings, "fps_custom"))
		request.fps = std::clamp<long long>(obs_data_get_int(settings, "fps"), 1, 240);
	request.shutdown_when_hidden = obs_data_get_bool(settings, "shutdown");
	request.reroute_audio = obs_data_get_bool(settings, "reroute_audio");
	return request;
}

void page_source::update(obs_data_t *settings)
{
	const page_request request = read(settings);
	// The new size counts at once, so until the page delivers a picture of that size, the old one
	// is drawn stretched to it.
	_width.store(static_cast<uint32_t>(request.width));
	_height.store(static_cast<uint32_t>(request.height));
	send(request);
}

void page_source::send(const page_request &request)
{
	// The lambda copies the pointer and the request rather than capturing this, since the source
	// may be gone when the call runs.
	offscreen_page *page = _page;
	QMetaObject::invokeMethod(
		page, [page, request] { page->apply(request); }, Qt::QueuedConnection);
}

void page_source::send_shown(bool shown)
{
	offscreen_page *page = _page;
	QMetaObject::invokeMethod(
		page, [page, shown] { page->set_shown(shown); }, Qt::QueuedConnection);
}

void page_source::show()
{
	send_shown(true);
}

void page_source::hide()
{
	send_shown(false);
}

void page_source::upload(const QImage &frame)
{
	if (frame.isNull()) {
		gs_texture_destroy(_texture);
		_texture = nullptr;
		return;
	}
	const auto width = static_cast<uint32_t>(frame.width());
	const auto height = static_cast<uint32_t>(frame.height());
	const uint8_t *bits = frame.constBits();
	if (_texture && gs_texture_get_width(_texture) == width && gs_texture_get_height(_texture) == height) {
		gs_texture_set_image(_texture, bits, static_cast<uint32_t>(frame.bytesPerLine()), false);
		return;
	}
	gs_texture_destroy(_texture);
	// Creation takes no row length, so rows must be packed at four bytes a pixel: 800 pixels make
	// 3200 bytes.
	_texture = gs_texture_create(width, height, GS_BGRA, 1, &bits, GS_DYNAMIC);
}

// The picture is premultiplied, as the engine draws it: a transparent page shows what lies below.
void page_source::video_render(gs_effect_t *)
{
	QImage frame;
	// When nothing is taken, the texture from an earlier frame stays and is drawn again.
	if (_mailbox->take(_seen, frame)) {
		upload(frame);
		if (_frames++ == 0)
			_first_frame_ns = os_gettime_ns();
	}
	if (!_texture)
		return;
	gs_effect_t *effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
	gs_blend_state_push();
	// Colour already multiplied by alpha must not be multiplied again: half-transparent white
	// (0.5) over 0.2 gives 0.5 + 0.2 * 0.5 = 0.6.
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
	gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), _texture);
	while (gs_effect_loop(effect, "Draw"))
		gs_draw_sprite(_texture, 0, _width.load(), _height.load());
	gs_blend_state_pop();
}

} // namespace vexra::browser::engine

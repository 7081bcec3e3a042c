#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <QImage>

#include "obs/source_instance.hpp"

namespace vexra::browser::engine {

class frame_mailbox;
class offscreen_page;
struct page_request;

// The private child of the plug-in's sources where OBS has no obs-browser: it takes the settings a browser
// source takes (url, width, height, fps_custom and fps, shutdown, reroute_audio) and draws its page into OBS's video.
// OBS may call it on any thread; its page lives on the user-interface thread and is reached only through
// queued calls, and the graphics thread takes only the newest picture.
class page_source : public obs::source_instance {
public:
	page_source(obs_data_t *settings, obs_source_t *source);
	~page_source() override;

	uint32_t get_width() override;
	uint32_t get_height() override;
	void update(obs_data_t *settings) override;
	void video_render(gs_effect_t *effect) override;
	void show() override;
	void hide() override;

private:
	page_request read(obs_data_t *settings);
	void send(const page_request &request);
	void send_shown(bool shown);
	void upload(const QImage &frame);

	std::shared_ptr<frame_mailbox> _mailbox;
	offscreen_page *_page = nullptr;
	std::atomic<uint32_t> _width{800};
	std::atomic<uint32_t> _height{600};
	// The graphics thread's own.
	uint64_t _seen = 0;
	// For the log when the source goes: the new frames drawn, and when the first came.
	const uint64_t _made_ns;
	uint64_t _first_frame_ns = 0;
	uint64_t _frames = 0;
	struct gs_texture *_texture = nullptr;
};

} // namespace vexra::browser::engine

/*
 * Reads back one pixel of a source by drawing it on the graphics thread. ask stores a question,
 * the main render callback answers it in a later frame, and the asker polls answer until it
 * returns true. _lock guards the question and its result; a non-null _source with _answered false
 * is a pending question.
 */
#include "obs-probe/pixel_reader.hpp"

#include <graphics/vec4.h>

namespace vexra::probe {

pixel_reader::pixel_reader()
{
	obs_add_main_render_callback(render, this);
	_open = true;
}

pixel_reader::~pixel_reader()
{
	close();
}

void pixel_reader::ask(obs_source_t *source, uint32_t x, uint32_t y)
{
	// The reference keeps the source alive during the wait; if none can be had, _source becomes
	// null and answer keeps returning false until a later ask.
	obs_source_t *kept = obs_source_get_ref(source);
	obs_source_t *earlier = nullptr;
	{
		std::lock_guard<std::mutex> guard(_lock);
		earlier = take_question();
		_source = kept;
		_x = x;
		_y = y;
	}
	obs_source_release(earlier);
}

bool pixel_reader::answer(rgba &pixel)
{
	obs_source_t *asked = nullptr;
	{
		std::lock_guard<std::mutex> guard(_lock);
		if (!_answered)
			return false;
		pixel = _pixel;
		asked = take_question();
	}
	obs_source_release(asked);
	return true;
}

// Released by the caller once the lock is free: freeing a source takes the graphics lock, which the
// graphics thread holds while it waits for this one.
obs_source_t *pixel_reader::take_question()
{
	obs_source_t *source = _source;
	_source = nullptr;
	_answered = false;
	return source;
}

void pixel_reader::close()
{
	if (!_open)
		return;
	_open = false;
	// Removed first, so that no later frame can use or recreate the surfaces destroyed below.
	obs_remove_main_render_callback(render, this);
	obs_source_t *asked = nullptr;
	{
		std::lock_guard<std::mutex> guard(_lock);
		asked = take_question();
	}
	obs_source_release(asked);
	obs_enter_graphics();
	gs_texrender_destroy(_texrender);
	gs_stagesurface_destroy(_stage);
	obs_leave_graphics();
	_texrender = nullptr;
	_stage = nullptr;
}

void pixel_reader::render(void *param, uint32_t, uint32_t)
{
	static_cast<pixel_reader *>(param)->read_on_graphics_thread();
}

void pixel_reader::read_on_graphics_thread()
{
	std::lock_guard<std::mutex> guard(_lock);
	if (!_source || _answered)
		return;
	const uint32_t width = obs_source_get_width(_source);
	const uint32_t height = obs_source_get_height(_source);
	// With a width of 800 the last valid _x is 799. A question that does not fit stays pending and
	// is tried again next frame.
	if (width == 0 || height == 0 || _x >= width || _y >= height)
		return;
	if (!_texrender)
		_texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	if (_stage && (gs_stagesurface_get_width(_stage) != width || gs_stagesurface_get_height(_stage) != height)) {
		gs_stagesurface_destroy(_stage);
		_stage = nullptr;
	}
	if (!_stage)
		_stage = gs_stagesurface_create(width, height, GS_RGBA);
	// Without a reset, gs_texrender_begin refuses a target that was already rendered.
	gs_texrender_reset(_texrender);
	if (!gs_texrender_begin(_texrender, width, height))
		return;
	vec4 clear;
	vec4_zero(&clear);
	gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
	gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
	gs_blend_state_push();
	gs_reset_blend_state();
	obs_source_video_render(_source);
	gs_blend_state_pop();
	gs_texrender_end(_texrender);
	gs_stage_texture(_stage, gs_texrender_get_texture(_texrender));
	uint8_t *data = nullptr;
	uint32_t line_size = 0;
	if (!gs_stagesurface_map(_stage, &data, &line_size))
		return;
	// Rows may be padded, so the step is line_size, not width * 4: with 256 bytes a row, _x 3 and
	// _y 2 give 2 * 256 + 3 * 4 = 524.
	const uint8_t *pixel = data + static_cast<size_t>(_y) * line_size + static_cast<size_t>(_x) * 4;
	_pixel = {pixel[0], pixel[1], pixel[2], pixel[3]};
	gs_stagesurface_unmap(_stage);
	_answered = true;
}

} // namespace vexra::probe

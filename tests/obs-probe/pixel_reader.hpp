#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include <obs.h>

namespace vexra::probe {

// Reads one pixel of what a source draws, as OBS's preview gets it: the graphics thread renders the
// source into a texture of the source's size at its next frame and reads the pixel back through a
// staging surface. Asked and answered on the user-interface thread, which never waits for the answer.
class pixel_reader {
public:
	using rgba = std::array<uint8_t, 4>;

	pixel_reader();
	~pixel_reader();
	pixel_reader(const pixel_reader &) = delete;
	pixel_reader &operator=(const pixel_reader &) = delete;

	// Asks for the pixel at (x, y) of `source` (a reference is kept until the answer); an earlier
	// question is dropped.
	void ask(obs_source_t *source, uint32_t x, uint32_t y);
	// True with the pixel once the graphics thread answered the last question.
	bool answer(rgba &pixel);
	// Before OBS frees its graphics: the render callback goes, and the textures with it.
	void close();

private:
	static void render(void *param, uint32_t, uint32_t);
	void read_on_graphics_thread();
	obs_source_t *take_question();

	std::mutex _lock;
	obs_source_t *_source = nullptr;
	uint32_t _x = 0;
	uint32_t _y = 0;
	bool _answered = false;
	rgba _pixel{};
	gs_texrender_t *_texrender = nullptr;
	gs_stagesurf_t *_stage = nullptr;
	bool _open = false;
};

} // namespace vexra::probe

#pragma once

#include <cstdint>
#include <vector>

#include <obs.h>

namespace vexra::test {

// A source drawn alone into a target cleared to `below` (transparent unless given) of that size, read back as 0xAARRGGBB per pixel, rows
// from the top. On the graphics thread of the caller (libobs's graphics context is entered here).
inline std::vector<uint32_t> render(obs_source_t *source, uint32_t width, uint32_t height,
				    uint32_t below = 0 /* 0xAARRGGBB under the source */)
{
	std::vector<uint32_t> pixels;
	obs_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_stagesurf_t *stage = gs_stagesurface_create(width, height, GS_RGBA);
	if (gs_texrender_begin(target, width, height)) {
		vec4 clear = {};
		vec4_from_rgba(&clear,
			       (below >> 16 & 0xFF) | (below & 0xFF00) | (below & 0xFF) << 16 | (below & 0xFF000000));
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
		gs_blend_state_push();
		gs_reset_blend_state();
		obs_source_video_render(source);
		gs_blend_state_pop();
		gs_texrender_end(target);
		gs_stage_texture(stage, gs_texrender_get_texture(target));
		uint8_t *data = nullptr;
		uint32_t line = 0;
		if (gs_stagesurface_map(stage, &data, &line)) {
			for (uint32_t y = 0; y < height; ++y) {
				const uint8_t *row = data + size_t(y) * line;
				for (uint32_t x = 0; x < width; ++x) {
					const uint8_t *p = row + x * 4;
					pixels.push_back(uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 |
							 uint32_t(p[1]) << 8 | p[2]);
				}
			}
			gs_stagesurface_unmap(stage);
		}
	}
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(target);
	obs_leave_graphics();
	return pixels;
}

} // namespace vexra::test

/*
 * Gives the callbacks that source_factory forwards a base that does nothing: sizes are zero and
 * the settings stay as they are. When OBS loads a source, migrate runs first, the settings are
 * stamped, and then load sees them.
 */
#include "source_instance.hpp"

namespace obs {

// The settings are ignored here, and the source pointer is kept without taking a reference.
source_instance::source_instance(obs_data_t *, obs_source_t *source) : self(source) {}

source_instance::~source_instance() = default;

uint32_t source_instance::get_width()
{
	return 0;
}

uint32_t source_instance::get_height()
{
	return 0;
}

void source_instance::video_tick(float) {}

void source_instance::video_render(gs_effect_t *) {}

void source_instance::enum_active_sources(obs_source_enum_proc_t, void *) {}

void source_instance::load(obs_data_t *) {}

void source_instance::show() {}

void source_instance::hide() {}

void source_instance::migrate(obs_data_t *, int64_t) {}

void source_instance::update(obs_data_t *) {}

void source_instance::save(obs_data_t *) {}

void source_instance::mouse_click(const obs_mouse_event *, int32_t, bool, uint32_t) {}

void source_instance::mouse_move(const obs_mouse_event *, bool) {}

void source_instance::mouse_wheel(const obs_mouse_event *, int, int) {}

void source_instance::focus(bool) {}

void source_instance::key_click(const obs_key_event *, bool) {}

void source_instance::filter_remove(obs_source_t *) {}

bool source_instance::audio_render(uint64_t *, obs_source_audio_mix *, uint32_t, size_t, size_t)
{
	// False reports that there is no audio, so the output arguments stay untouched.
	return false;
}

} // namespace obs

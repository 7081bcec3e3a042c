#pragma once

#include <cstdint>

#include <obs.h>

namespace obs {

// One object per OBS source of a type made with source_factory; OBS's per-source callbacks land here.
// Every operation has a harmless default, so a type overrides only what it does. Only callbacks that
// source_factory can register have an operation here.
class source_instance {
public:
	source_instance(obs_data_t *settings, obs_source_t *source);
	virtual ~source_instance();

	source_instance(const source_instance &) = delete;
	source_instance &operator=(const source_instance &) = delete;

	virtual uint32_t get_width();
	virtual uint32_t get_height();
	virtual void video_tick(float seconds);
	virtual void video_render(gs_effect_t *effect);
	virtual void enum_active_sources(obs_source_enum_proc_t callback, void *param);
	virtual void load(obs_data_t *settings);
	// Runs before load with the "version" the settings were last stamped with (0: never stamped).
	virtual void migrate(obs_data_t *settings, int64_t version);
	virtual void update(obs_data_t *settings);
	virtual void save(obs_data_t *settings);
	virtual void mouse_click(const obs_mouse_event *event, int32_t type, bool mouse_up, uint32_t click_count);
	virtual void mouse_move(const obs_mouse_event *event, bool mouse_leave);
	virtual void mouse_wheel(const obs_mouse_event *event, int x_delta, int y_delta);
	virtual void focus(bool focus);
	virtual void key_click(const obs_key_event *event, bool key_up);
	virtual void filter_remove(obs_source_t *parent);
	virtual void show();
	virtual void hide();
	virtual bool audio_render(uint64_t *ts_out, obs_source_audio_mix *audio_output, uint32_t mixers,
				  size_t channels, size_t sample_rate);

protected:
	obs_source_t *self; // the source this object serves; OBS owns it
};

} // namespace obs

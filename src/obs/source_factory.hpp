#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

#include <obs.h>

#include "log.hpp"
#include "source_instance.hpp"
#include "version.hpp"

namespace obs {

// Turns a pair of classes into an OBS source type. A concrete factory derives from
// source_factory<itself, its instance class>, fills in id, type and output_flags in its constructor, enables
// the optional callbacks it wants, and calls finish_setup (which registers the type) and register_proxy
// for every older id its sources may be stored under. One object per type lives as long as the module.
//
// Between OBS and the classes stands one static trampoline per callback. None lets an exception through:
// each logs it under its own name and hands OBS a neutral result. The per-source pointer OBS holds is always
// a source_instance*, so an overriding create must return one too.
template<typename Factory, typename Instance> class source_factory {
	static_assert(std::is_base_of_v<source_instance, Instance>, "instances derive from obs::source_instance");

public:
	virtual ~source_factory() = default;

	source_factory(const source_factory &) = delete;
	source_factory &operator=(const source_factory &) = delete;

protected:
	source_factory()
	{
		info = {};
		info.type_data = this;
		info.get_name = _get_name;
		info.create = _create;
		info.destroy = _destroy;
		info.get_defaults2 = _get_defaults2;
		info.get_properties2 = _get_properties2;
		info.load = _load;
		info.update = _update;
		info.save = _save;
		info.filter_remove = _filter_remove;
		info.get_width = _width;
		info.get_height = _height;
		// Interaction, video and audio callbacks come from the flags (finish_setup); the others stay null.
	}

	virtual const char *get_name() { return "Not Yet Implemented"; }

	virtual void *create(obs_data_t *settings, obs_source_t *source)
	{
		return static_cast<source_instance *>(new Instance(settings, source));
	}

	virtual void get_defaults2(obs_data_t *) {}

	// `data` is null when OBS asks for the properties of the type rather than of one source.
	virtual obs_properties_t *get_properties2(Instance *) { return nullptr; }

	void enable_size()
	{
		info.get_width = _width;
		info.get_height = _height;
	}

	void enable_active_sources() { info.enum_active_sources = _enum_active_sources; }

	// OBS tells when the source is shown in any view (the preview, a projector, the program) and when it is
	// shown nowhere any more.
	void enable_visibility()
	{
		info.show = _show;
		info.hide = _hide;
	}

	// Derives the remaining callbacks from output_flags and registers the type.
	void finish_setup()
	{
		if (info.output_flags & OBS_SOURCE_INTERACTION) {
			info.mouse_click = _mouse_click;
			info.mouse_move = _mouse_move;
			info.mouse_wheel = _mouse_wheel;
			info.focus = _focus;
			info.key_click = _key_click;
		} else {
			clear_interaction();
		}
		if (info.output_flags & (OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC)) {
			if (!(info.output_flags & OBS_SOURCE_ASYNC))
				enable_size();
			info.video_tick = _video_tick;
			info.video_render = _video_render;
		}
		if (info.output_flags & OBS_SOURCE_COMPOSITE)
			info.audio_render = _audio_render;
		obs_register_source_s(&info, sizeof(info));
	}

	// Registers the type once more under an older id, marked deprecated, so stored sources still load.
	// The copy and its id string live as long as this factory.
	void register_proxy(const std::string &name)
	{
		const std::string &id = *proxy_names.insert(name).first;
		auto proxy = std::make_shared<obs_source_info>(info);
		proxy->id = id.c_str();
		proxy->output_flags |= OBS_SOURCE_DEPRECATED;
		obs_register_source_s(proxy.get(), sizeof(*proxy));
		proxies[id] = proxy;
	}

	obs_source_info info;
	std::map<std::string, std::shared_ptr<obs_source_info>> proxies;
	std::set<std::string> proxy_names;

private:
	void clear_interaction()
	{
		info.mouse_click = nullptr;
		info.mouse_move = nullptr;
		info.mouse_wheel = nullptr;
		info.focus = nullptr;
		info.key_click = nullptr;
	}

	template<typename Result, typename Call>
	static Result guard(const char *name, Result fallback, Call &&call) noexcept
	{
		try {
			return call();
		} catch (const std::exception &error) {
			VEXRA_LOG(LOG_ERROR, "Uncaught exception in '%s': %s.", name, error.what());
		} catch (...) {
			VEXRA_LOG(LOG_ERROR, "Uncaught exception in '%s'.", name);
		}
		return fallback;
	}

	template<typename Call> static void guard(const char *name, Call &&call) noexcept
	{
		guard(name, true, [&] {
			call();
			return true;
		});
	}

	static source_factory *factory(void *type_data) { return static_cast<source_factory *>(type_data); }
	static source_instance *instance(void *data) { return static_cast<source_instance *>(data); }

	static void stamp(obs_data_t *settings)
	{
		obs_data_set_int(settings, "version", vexra::version::packed);
		obs_data_set_string(settings, "commit", vexra::version::commit);
	}

	static const char *_get_name(void *type_data)
	{
		if (!type_data)
			return nullptr;
		return guard("_get_name", static_cast<const char *>(nullptr),
			     [&] { return factory(type_data)->get_name(); });
	}

	static void *_create(obs_data_t *settings, obs_source_t *source)
	{
		return guard("_create", static_cast<void *>(nullptr),
			     [&] { return factory(obs_source_get_type_data(source))->create(settings, source); });
	}

	static void _destroy(void *data)
	{
		if (data)
			guard("_destroy", [&] { delete instance(data); });
	}

	static void _get_defaults2(void *type_data, obs_data_t *settings)
	{
		if (type_data)
			guard("_get_defaults2", [&] { factory(type_data)->get_defaults2(settings); });
	}

	static obs_properties_t *_get_properties2(void *data, void *type_data)
	{
		if (!type_data)
			return nullptr;
		return guard("_get_properties2", static_cast<obs_properties_t *>(nullptr), [&] {
			return factory(type_data)->get_properties2(static_cast<Instance *>(instance(data)));
		});
	}

	static uint32_t _width(void *data)
	{
		if (!data)
			return 0;
		return guard("_width", uint32_t(0), [&] { return instance(data)->get_width(); });
	}

	static uint32_t _height(void *data)
	{
		if (!data)
			return 0;
		return guard("_height", uint32_t(0), [&] { return instance(data)->get_height(); });
	}

	static void _update(void *data, obs_data_t *settings)
	{
		if (!data)
			return;
		guard("_update", [&] {
			instance(data)->update(settings);
			stamp(settings);
		});
	}

	static void _load(void *data, obs_data_t *settings)
	{
		if (!data)
			return;
		guard("_load", [&] {
			instance(data)->migrate(settings, obs_data_get_int(settings, "version"));
			stamp(settings);
			instance(data)->load(settings);
		});
	}

	static void _save(void *data, obs_data_t *settings)
	{
		if (!data)
			return;
		guard("_save", [&] {
			instance(data)->save(settings);
			stamp(settings);
		});
	}

	static void _filter_remove(void *data, obs_source_t *parent)
	{
		if (data)
			guard("_filter_remove", [&] { instance(data)->filter_remove(parent); });
	}

	static void _enum_active_sources(void *data, obs_source_enum_proc_t callback, void *param)
	{
		if (data)
			guard("_enum_active_sources", [&] { instance(data)->enum_active_sources(callback, param); });
	}

	static void _show(void *data)
	{
		if (data)
			guard("_show", [&] { instance(data)->show(); });
	}

	static void _hide(void *data)
	{
		if (data)
			guard("_hide", [&] { instance(data)->hide(); });
	}

	static void _video_tick(void *data, float seconds)
	{
		if (data)
			guard("_video_tick", [&] { instance(data)->video_tick(seconds); });
	}

	static void _video_render(void *data, gs_effect_t *effect)
	{
		if (data)
			guard("_video_render", [&] { instance(data)->video_render(effect); });
	}

	static void _mouse_click(void *data, const obs_mouse_event *event, int32_t type, bool mouse_up,
				 uint32_t click_count)
	{
		if (data)
			guard("_mouse_click", [&] { instance(data)->mouse_click(event, type, mouse_up, click_count); });
	}

	static void _mouse_move(void *data, const obs_mouse_event *event, bool mouse_leave)
	{
		if (data)
			guard("_mouse_move", [&] { instance(data)->mouse_move(event, mouse_leave); });
	}

	static void _mouse_wheel(void *data, const obs_mouse_event *event, int x_delta, int y_delta)
	{
		if (data)
			guard("_mouse_wheel", [&] { instance(data)->mouse_wheel(event, x_delta, y_delta); });
	}

	static void _focus(void *data, bool focus)
	{
		if (data)
			guard("_focus", [&] { instance(data)->focus(focus); });
	}

	static void _key_click(void *data, const obs_key_event *event, bool key_up)
	{
		if (data)
			guard("_key_click", [&] { instance(data)->key_click(event, key_up); });
	}

	static bool _audio_render(void *data, uint64_t *ts_out, obs_source_audio_mix *audio_output, uint32_t mixers,
				  size_t channels, size_t sample_rate)
	{
		if (!data)
			return false;
		return guard("_audio_render", false, [&] {
			return instance(data)->audio_render(ts_out, audio_output, mixers, channels, sample_rate);
		});
	}
};

} // namespace obs

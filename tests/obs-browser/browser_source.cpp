/*
 * Registers an OBS video input that remembers the settings it was given and fills its area with
 * one colour derived from the url setting. Creation and updates both go through apply for size and
 * colour, and json_of keeps copies that report hands out through the source's procedure handler.
 * Each instance has a lock, since updates, size queries, reports and drawing may come from
 * different threads.
 */
#include "browser_source.hpp"

#include <cstdint>
#include <mutex>
#include <string>

#include <graphics/vec4.h>
#include <obs-module.h>

#include "browser_record.hpp"

namespace vexra::test {
namespace {
struct instance {
	obs_source_t *source;
	std::mutex lock;
	uint32_t width = 800;
	uint32_t height = 600;
	uint32_t colour = 0;
	long long updates = 0;
	std::string created;
	std::string updated;
};

// Copies the text, because the string belongs to the settings object and does not outlive it.
std::string json_of(obs_data_t *settings)
{
	const char *json = obs_data_get_json(settings);
	return json ? json : "";
}

// Call with the lock held, or before the instance is shared, as create does. The counter and the
// JSON copies are left to the callers, so creation does not count as an update.
void apply(instance *self, obs_data_t *settings)
{
	self->width = uint32_t(obs_data_get_int(settings, "width"));
	self->height = uint32_t(obs_data_get_int(settings, "height"));
	self->colour = browser_record::colour_for(obs_data_get_string(settings, "url"));
}

void report(void *data, calldata_t *call)
{
	auto *self = static_cast<instance *>(data);
	std::lock_guard<std::mutex> hold(self->lock);
	calldata_set_int(call, "updates", self->updates);
	calldata_set_string(call, "created", self->created.c_str());
	calldata_set_string(call, "updated", self->updated.c_str());
	calldata_set_int(call, "colour", self->colour);
}

void *create(obs_data_t *settings, obs_source_t *source)
{
	auto *self = new instance{source};
	// No lock is needed yet: nothing else can reach the instance until proc_handler_add below
	// hands it to report.
	apply(self, settings);
	self->created = json_of(settings);
	proc_handler_add(obs_source_get_proc_handler(source), browser_record::declaration, report, self);
	return self;
}

void destroy(void *data)
{
	delete static_cast<instance *>(data);
}

void update(void *data, obs_data_t *settings)
{
	auto *self = static_cast<instance *>(data);
	std::lock_guard<std::mutex> hold(self->lock);
	apply(self, settings);
	self->updates++;
	self->updated = json_of(settings);
}

uint32_t width(void *data)
{
	auto *self = static_cast<instance *>(data);
	std::lock_guard<std::mutex> hold(self->lock);
	return self->width;
}

uint32_t height(void *data)
{
	auto *self = static_cast<instance *>(data);
	std::lock_guard<std::mutex> hold(self->lock);
	return self->height;
}

void render(void *data, gs_effect_t *)
{
	auto *self = static_cast<instance *>(data);
	// Copied out under the lock so that drawing does not hold up an update.
	uint32_t w, h, colour;
	{
		std::lock_guard<std::mutex> hold(self->lock);
		w = self->width;
		h = self->height;
		colour = self->colour;
	}
	gs_effect_t *solid = obs_get_base_effect(OBS_EFFECT_SOLID);
	vec4 rgba;
	// The stored colour is 0xAARRGGBB, but vec4_from_rgba takes red from the lowest byte, so red
	// and blue trade places: 0xFF112233 becomes 0xFF332211.
	vec4_from_rgba(&rgba,
		       ((colour >> 16) & 0xFF) | (colour & 0xFF00) | ((colour & 0xFF) << 16) | (colour & 0xFF000000));
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &rgba);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, w, h);
}

const char *name(void *)
{
	return "Browser";
}

// The keys a browser source keeps, with the defaults a new one gets.
void defaults(obs_data_t *settings)
{
	obs_data_set_default_string(settings, "url", "");
	obs_data_set_default_int(settings, "width", 800);
	obs_data_set_default_int(settings, "height", 600);
	obs_data_set_default_bool(settings, "fps_custom", false);
	obs_data_set_default_int(settings, "fps", 30);
	obs_data_set_default_bool(settings, "reroute_audio", false);
	obs_data_set_default_bool(settings, "restart_when_active", false);
	obs_data_set_default_bool(settings, "shutdown", false);
}
} // namespace

void browser_source::register_type()
{
	obs_source_info info = {};
	info.id = "browser_source";
	info.type = OBS_SOURCE_TYPE_INPUT;
	// What matters of a real browser source's flags: it draws itself and is never duplicated.
	info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_DO_NOT_DUPLICATE;
	info.get_name = name;
	info.create = create;
	info.destroy = destroy;
	info.update = update;
	info.get_width = width;
	info.get_height = height;
	info.video_render = render;
	info.get_defaults = defaults;
	// libobs copies the structure, so a local one is enough; callbacks not set above stay null.
	obs_register_source(&info);
}

} // namespace vexra::test

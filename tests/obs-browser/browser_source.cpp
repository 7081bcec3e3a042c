#include "browser_source.hpp"

#include <obs-module.h>

namespace vexra::test {
namespace {
struct instance {
	obs_source_t *source;
	uint32_t width = 800;
	uint32_t height = 600;
};

void apply(instance *self, obs_data_t *settings)
{
	self->width = uint32_t(obs_data_get_int(settings, "width"));
	self->height = uint32_t(obs_data_get_int(settings, "height"));
}

void *create(obs_data_t *settings, obs_source_t *source)
{
	auto *self = new instance{source};
	apply(self, settings);
	return self;
}

void destroy(void *data)
{
	delete static_cast<instance *>(data);
}

void update(void *data, obs_data_t *settings)
{
	apply(static_cast<instance *>(data), settings);
}

uint32_t width(void *data)
{
	return static_cast<instance *>(data)->width;
}

uint32_t height(void *data)
{
	return static_cast<instance *>(data)->height;
}

const char *name(void *)
{
	return "Browser";
}

void defaults(obs_data_t *settings)
{
	obs_data_set_default_int(settings, "width", 800);
	obs_data_set_default_int(settings, "height", 600);
}
} // namespace

void browser_source::register_type()
{
	obs_source_info info = {};
	info.id = "browser_source";
	info.type = OBS_SOURCE_TYPE_INPUT;
	info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
	info.get_name = name;
	info.create = create;
	info.destroy = destroy;
	info.update = update;
	info.get_width = width;
	info.get_height = height;
	info.get_defaults = defaults;
	obs_register_source(&info);
}

} // namespace vexra::test

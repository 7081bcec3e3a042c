#pragma once

#include <obs-module.h>

#include "font_families.hpp"
#include "obs/source_factory.hpp"

namespace vexra::source {

// Registration shared by the three overlay types: an input that draws itself through its private browser
// child, reports that child as active, passes on the child's sound (composite), and is never duplicated
// (a copy would open a second page).
template<typename Factory, typename Instance> class browser_child_factory
	: public obs::source_factory<Factory, Instance> {
protected:
	using base = obs::source_factory<Factory, Instance>;

	void register_type(const char *id, const char *legacy_id)
	{
		base::info.id = id;
		base::info.type = OBS_SOURCE_TYPE_INPUT;
		base::info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_COMPOSITE |
					  OBS_SOURCE_DO_NOT_DUPLICATE;
		base::enable_size();
		base::enable_active_sources();
		base::finish_setup();
		base::register_proxy(legacy_id);
	}

	static void add_font_list(obs_properties_t *properties, const char *label_key)
	{
		obs_property_t *list = obs_properties_add_list(properties, "Font", obs_module_text(label_key),
							       OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
		for (const char *family : font_families)
			obs_property_list_add_string(list, family, family);
	}
};

} // namespace vexra::source

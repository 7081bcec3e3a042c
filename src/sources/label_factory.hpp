#pragma once

#include "browser_child_factory.hpp"
#include "label_instance.hpp"

namespace vexra::source {

// The source type "vexra-label" (stored earlier as "vexra_label").
class label_factory : public browser_child_factory<label_factory, label_instance> {
public:
	label_factory();

protected:
	const char *get_name() override;
	void get_defaults2(obs_data_t *settings) override;
	obs_properties_t *get_properties2(label_instance *data) override;
};

} // namespace vexra::source

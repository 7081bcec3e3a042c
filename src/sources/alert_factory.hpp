#pragma once

#include "alert_instance.hpp"
#include "browser_child_factory.hpp"

namespace vexra::source {

// The source type "vexra-alert" (stored earlier as "vexra_alert").
class alert_factory : public browser_child_factory<alert_factory, alert_instance> {
public:
	alert_factory();

protected:
	const char *get_name() override;
	void get_defaults2(obs_data_t *settings) override;
	obs_properties_t *get_properties2(alert_instance *data) override;
};

} // namespace vexra::source

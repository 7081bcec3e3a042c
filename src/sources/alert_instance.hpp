#pragma once

#include "browser_child_instance.hpp"

namespace vexra::source {

// An alert source: the service's alert overlay page for this installation.
class alert_instance : public browser_child_instance {
public:
	alert_instance(obs_data_t *settings, obs_source_t *source);

protected:
	bool rebuild_url(obs_data_t *settings) override;
};

} // namespace vexra::source

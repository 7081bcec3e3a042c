#pragma once

#include <cstdint>

#include "browser_child_instance.hpp"

namespace vexra::source {

// A chat source: the service's chat overlay page in the chosen font family and text colour.
class chat_instance : public browser_child_instance {
public:
	chat_instance(obs_data_t *settings, obs_source_t *source);

protected:
	bool rebuild_url(obs_data_t *settings) override;
};

} // namespace vexra::source

#pragma once

#include "browser_child_instance.hpp"

namespace vexra::source {

// A label source: one small text (latest follower, top donation, countdown...) drawn by the service's page.
class label_instance : public browser_child_instance {
public:
	label_instance(obs_data_t *settings, obs_source_t *source);

protected:
	// Pixels only: "256x64", or "128" for a square; a "%" means nothing here.
	bool parse_size(const char *text) override;
	bool rebuild_url(obs_data_t *settings) override;
};

} // namespace vexra::source

#pragma once

#include "browser/engine/page_source.hpp"
#include "obs/source_factory.hpp"

namespace vexra::browser::engine {

// Registers the plug-in's own page source type. It is never offered to the user: the plug-in's sources make
// it their child where OBS has no obs-browser.
class page_source_factory : public obs::source_factory<page_source_factory, page_source> {
public:
	page_source_factory();

protected:
	const char *get_name() override;
	void get_defaults2(obs_data_t *settings) override;
};

} // namespace vexra::browser::engine

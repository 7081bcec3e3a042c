#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <obs-module.h>

#include "configuration.hpp"
#include "obs_host.hpp"
#include "paths.hpp"

namespace vexra::test {

// The plug-in's code linked into the test, working on the module's own configuration folder under `root`:
// for calling what the module does not export. Write config.json before constructing.
class linked_store {
public:
	explicit linked_store(const std::filesystem::path &root)
	{
		host_options options;
		options.root = root;
		options.load_plugin = false;
		host = std::make_unique<obs_host>(options);
		EXPECT_EQ(obs_open_module(&module, paths::plugin_module, paths::plugin_data), MODULE_SUCCESS);
		obs_module_set_pointer(module);
		vexra::configuration::initialize();
	}
	~linked_store()
	{
		vexra::configuration::finalize();
		host.reset();
		obs_module_set_pointer(nullptr);
	}
	linked_store(const linked_store &) = delete;
	linked_store &operator=(const linked_store &) = delete;

	std::shared_ptr<obs_data_t> settings() { return vexra::configuration::instance()->get(); }

private:
	std::unique_ptr<obs_host> host;
	obs_module_t *module = nullptr;
};

} // namespace vexra::test

#pragma once

#include <gtest/gtest.h>
#include <obs-module.h>

#include "configuration.hpp"
#include "obs_host.hpp"
#include "paths.hpp"

namespace vexra::test {

// The plug-in's code linked into the test, given the module's handle (so libobs's per-module paths
// name the plug-in's folders), its locale and its configuration store: classes that are not reachable
// through the loaded module can be driven directly. Destroy it before the host shuts down.
class linked_plugin {
public:
	linked_plugin()
	{
		obs_module_t *module = nullptr;
		EXPECT_EQ(obs_open_module(&module, paths::plugin_module, paths::plugin_data), MODULE_SUCCESS);
		obs_module_set_pointer(module);
		obs_module_set_locale("en-US");
		vexra::configuration::initialize();
	}
	~linked_plugin()
	{
		vexra::configuration::finalize();
		obs_module_free_locale();
		obs_module_set_pointer(nullptr);
	}
	linked_plugin(const linked_plugin &) = delete;
	linked_plugin &operator=(const linked_plugin &) = delete;
};

} // namespace vexra::test

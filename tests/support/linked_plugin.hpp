#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <obs-module.h>

#include "configuration.hpp"
#include "obs_host.hpp"
#include "paths.hpp"

namespace vexra::test {

// The plug-in's code linked into the test, given the module's handle (so libobs's per-module paths
// name the plug-in's folders), its locale and its configuration store: what the loaded module does not
// export can be driven directly. Write config.json before making it.
class linked_plugin {
public:
	// On a host that already runs libobs without the plug-in; destroy it before that host shuts down.
	linked_plugin() { link(); }
	// With a host of its own, libobs without the plug-in, on the configuration folder below `root`.
	explicit linked_plugin(const std::filesystem::path &root)
	{
		host_options options;
		options.root = root;
		options.load_plugin = false;
		host = std::make_unique<obs_host>(options);
		link();
	}
	~linked_plugin()
	{
		vexra::configuration::finalize();
		obs_module_free_locale();
		obs_module_set_pointer(nullptr);
		host.reset();
	}
	linked_plugin(const linked_plugin &) = delete;
	linked_plugin &operator=(const linked_plugin &) = delete;

	vexra::settings_access settings() { return vexra::configuration::settings(); }

private:
	void link()
	{
		obs_module_t *module = nullptr;
		EXPECT_EQ(obs_open_module(&module, paths::plugin_module, paths::plugin_data), MODULE_SUCCESS);
		obs_module_set_pointer(module);
		obs_module_set_locale("en-US");
		vexra::configuration::initialize();
	}

	std::unique_ptr<obs_host> host;
};

} // namespace vexra::test

// Service addresses: production, the built-in sandbox and a sandbox named in config.json.
#include <string>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "build_settings.hpp"
#include "service/endpoints.hpp"
#include "support/linked_plugin.hpp"

using namespace vexra::test;

namespace {
struct domain_case {
	const char *config;
	std::string domain;
	bool sandbox;
};
} // namespace

TEST(Endpoints, DomainFollowsTheSandboxSettings)
{
	const std::string production = vexra::build::production_domain;
	const std::string sandbox = vexra::build::sandbox_domain;
	const domain_case cases[] = {
		{"{}", production, false},
		{R"({"sandbox":false,"sandbox_url":"mine.example"})", production, false},
		{R"({"sandbox":true})", sandbox, true},
		{R"({"sandbox":true,"sandbox_url":""})", sandbox, true},
		{R"({"sandbox":true,"sandbox_url":"mine.example"})", "mine.example", true},
	};
	temporary_root root;
	linked_plugin plugin(root);
	auto settings = plugin.settings();
	for (const auto &c : cases) {
		obs_data_unset_user_value(settings.get(), "sandbox");
		obs_data_unset_user_value(settings.get(), "sandbox_url");
		OBSDataAutoRelease values = obs_data_create_from_json(c.config);
		obs_data_apply(settings.get(), values);
		EXPECT_EQ(vexra::service::is_sandbox(), c.sandbox) << c.config;
		EXPECT_EQ(vexra::service::api_url("obs/releases"), "https://api." + c.domain + "/v1/obs/releases")
			<< c.config;
		EXPECT_EQ(vexra::service::web_url("obs/"), "https://www." + c.domain + "/obs/") << c.config;
	}
}

TEST(Endpoints, SandboxDomainFallsBackToTheBuiltInOne)
{
	temporary_root root;
	linked_plugin plugin(root);
	EXPECT_EQ(vexra::service::sandbox_domain(), vexra::build::sandbox_domain);
	obs_data_set_string(plugin.settings().get(), "sandbox_url", "localhost:8443");
	EXPECT_EQ(vexra::service::sandbox_domain(), "localhost:8443");
}

// Sources use the result as a format of their own.
TEST(Endpoints, PathsAreInsertedAsTheyAre)
{
	temporary_root root;
	obs_host::write_plugin_config(root, R"({"sandbox":true,"sandbox_url":"localhost:8443"})");
	linked_plugin plugin(root);
	EXPECT_EQ(vexra::service::web_url("obs/browser-source/%s/alert/"),
		  "https://www.localhost:8443/obs/browser-source/%s/alert/");
	EXPECT_EQ(vexra::service::api_url("a%20b/%s?x=%d"), "https://api.localhost:8443/v1/a%20b/%s?x=%d");
	EXPECT_EQ(vexra::service::web_url(""), "https://www.localhost:8443/");
}

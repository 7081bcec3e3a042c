// The machine report sent with the token request: its shape, its versions and its text.
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <obs.h>

#include "platform/probes.hpp"
#include "service/system_report.hpp"

namespace {
// A JSON string in the serialised text, escapes included.
const std::string text = R"("(?:[^"\\]|\\.)*")";
const std::string number = R"((?:0|[1-9][0-9]*))";
} // namespace

TEST(SystemReport, SerialisedTextHasTheFixedShapeAndMemberOrder)
{
	std::string serialised = vexra::service::report_text(vexra::service::build_system_report());
	std::regex shape("\\{\"system\":\\{\"cpu\":\\[" + text + "," + text + "\\]," + "\"memory\":\\[" + number + "," +
			 number + "\\]," + "\"os\":\\[" + text + "(?:," + number + "){0,9}\\]," + "\"user\":" + text +
			 "\\}," + "\"versions\":\\{\"obs\":\\[" + text + "," + number + "," + number + "," + number +
			 "\\]," + "\"plugin\":\\[\"1\\.6\\.0\\.0-gf581192b\",1,6,0,\"\"\\]\\}\\}");
	EXPECT_TRUE(std::regex_match(serialised, shape)) << serialised;
}

TEST(SystemReport, PluginVersionHasFiveElementsEndingInTheEmptyCommit)
{
	auto plugin = vexra::service::build_system_report()["versions"]["plugin"];
	ASSERT_EQ(plugin.size(), 5u);
	EXPECT_EQ(plugin, nlohmann::json::parse(R"(["1.6.0.0-gf581192b",1,6,0,""])"));
	EXPECT_TRUE(plugin[1].is_number_integer());
	EXPECT_EQ(plugin[4], "");
}

// The numbers come from libobs's packed version; they must agree with the text libobs reports.
TEST(SystemReport, ObsVersionAgreesWithLibobsText)
{
	auto obs = vexra::service::build_system_report()["versions"]["obs"];
	ASSERT_EQ(obs.size(), 4u);
	EXPECT_EQ(obs[0], obs_get_version_string());

	unsigned major = 0, minor = 0, patch = 0;
	ASSERT_EQ(sscanf(obs_get_version_string(), "%u.%u.%u", &major, &minor, &patch), 3);
	EXPECT_EQ(obs[1], major);
	EXPECT_EQ(obs[2], minor);
	EXPECT_EQ(obs[3], patch);
	for (int i = 1; i < 4; ++i)
		EXPECT_TRUE(obs[i].is_number_unsigned()) << i;
}

TEST(SystemReport, OperatingSystemIsTheNameFollowedByTheVersionNumbers)
{
	auto os = vexra::service::build_system_report()["system"]["os"];
	ASSERT_FALSE(os.empty());
	EXPECT_EQ(os[0], vexra::platform::os_name());
	nlohmann::json numbers(os.begin() + 1, os.end());
	EXPECT_EQ(numbers, nlohmann::json(vexra::platform::os_version()));
}

// A user name or processor text in a legacy encoding must not stop the token request.
TEST(SystemReport, TextThatIsNotUtf8IsReplacedNotRefused)
{
	struct utf8_case {
		std::string raw;
		std::string expected;
	};
	const utf8_case cases[] = {
		{"Jos\xe9", "Jos\xef\xbf\xbd"}, // Latin-1 é
		{"a\xff\xfe"
		 "b",
		 "a\xef\xbf\xbd\xef\xbf\xbd"
		 "b"},                          // bytes never valid in UTF-8
		{"Jos\xc3\xa9", "Jos\xc3\xa9"}, // valid UTF-8 passes unchanged, not escaped
	};
	for (const auto &c : cases) {
		nlohmann::json report = {{"user", c.raw}};
		EXPECT_EQ(vexra::service::report_text(report), "{\"user\":\"" + c.expected + "\"}") << c.raw;
	}
}

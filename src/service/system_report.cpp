/*
 * Collects OBS, plug-in and machine facts into one JSON object and turns it into text. Versions
 * and hardware facts sit in arrays and are known by position alone, so their order is part of the
 * format.
 */
#include "service/system_report.hpp"

#include <obs.h>

#include "platform/probes.hpp"
#include "version.hpp"

namespace vexra::service {

namespace {
nlohmann::json obs_versions()
{
	// The major number is in the top 8 bits, the minor in the next 8 and the patch in the low 16:
	// 0x1E000102 gives 30, 0 and 258.
	uint32_t packed = obs_get_version();
	return nlohmann::json::array(
		{obs_get_version_string(), packed >> 24, (packed >> 16) & 0xffu, packed & 0xffffu});
}

nlohmann::json plugin_versions()
{
	return nlohmann::json::array({version::text, version::major, version::minor, version::patch, version::commit});
}

nlohmann::json system_facts()
{
	nlohmann::json os = nlohmann::json::array({platform::os_name()});
	for (uint64_t number : platform::os_version())
		os.push_back(number);

	// A braced list of pairs that each begin with a string becomes a JSON object, hence the named
	// members.
	return {
		{"cpu", nlohmann::json::array({platform::cpu_vendor(), platform::cpu_brand()})},
		{"memory",
		 nlohmann::json::array({platform::total_physical_memory(), platform::total_virtual_memory()})},
		{"os", std::move(os)},
		{"user", platform::user_name()},
	};
}
} // namespace

nlohmann::json build_system_report()
{
	nlohmann::json report = nlohmann::json::object();
	report["versions"] = {{"obs", obs_versions()}, {"plugin", plugin_versions()}};
	report["system"] = system_facts();
	return report;
}

std::string report_text(const nlohmann::json &report)
{
	return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace vexra::service

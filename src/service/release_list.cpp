/*
 * Picks from the service's JSON release list the one version worth offering, if there is one. Each
 * entry is read on its own and yields a version, nothing for a pre-release, or an exception that
 * is caught and logged before the loop goes on. Text that does not parse, or is not an array,
 * throws to the caller instead.
 */
#include "service/release_list.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "log.hpp"
#include "util/log_escape.hpp"

namespace vexra::service {
namespace {
// How much of a malformed tag the log shows.
constexpr size_t logged_tag_length = 64;

bool is_release_entry(const nlohmann::json &entry)
{
	return entry.is_object() && entry.contains("prerelease") && entry.contains("tag_name");
}

// The release an entry offers, or none for a pre-release. Throws when the entry cannot be read.
std::optional<version_info> offered_release(const nlohmann::json &entry)
{
	if (!is_release_entry(entry))
		throw std::runtime_error("not an object with \"tag_name\" and \"prerelease\"");
	// A value that is not a JSON boolean throws here, so such an entry is skipped rather than
	// taken for a release.
	if (entry.at("prerelease").get<bool>())
		return std::nullopt;
	const auto tag = entry.at("tag_name").get<std::string>();
	try {
		return version_info(tag);
	} catch (const std::invalid_argument &failure) {
		throw std::invalid_argument(std::string(failure.what()) + " Tag '" +
					    util::escape_server_text(tag, logged_tag_length) + "'");
	}
}
} // namespace

std::optional<version_info> newest_release(const std::string &releases, const version_info &running)
{
	const auto list = nlohmann::json::parse(releases);
	if (!list.is_array())
		throw std::runtime_error("JSON response is malformed.");

	std::optional<version_info> newest;
	for (size_t index = 0; index < list.size(); ++index) {
		std::optional<version_info> release;
		try {
			release = offered_release(list[index]);
		} catch (const std::exception &failure) {
			VEXRA_LOG(LOG_WARNING, "Entry %zu of the release list was skipped: %s", index,
				  util::escape_for_log(failure.what()).c_str());
			continue;
		}
		// With 1.6.0 running, the tags 1.7.0, 1.8.0 and 1.7.5 leave 1.8.0; of equal versions the
		// first stays.
		if (release && *release > running && (!newest || *release > *newest))
			newest = release;
	}
	return newest;
}

} // namespace vexra::service

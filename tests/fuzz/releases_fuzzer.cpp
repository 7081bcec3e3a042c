// The service's release list -> the update offer, and version texts -> their order. Input: a first byte
// choosing the part, then the list's JSON, or version texts one per line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QString>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "service/release_list.hpp"
#include "service/version_info.hpp"

using namespace vexra::fuzz;
using vexra::service::version_info;

namespace {
std::optional<version_info> parsed(const std::string &text)
{
	try {
		return version_info(text);
	} catch (const std::invalid_argument &) {
		return std::nullopt;
	}
}

std::string text_of(const version_info &v)
{
	return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + "." +
	       std::to_string(v.build) + (v.suffix ? std::string(1, v.suffix) : "") + "(" +
	       std::to_string(v.suffix_number) + ")";
}

bool same(const version_info &a, const version_info &b)
{
	return !(a > b) && !(b > a);
}

// A strict weak order: never both ways, never itself, transitive, and "neither newer" is transitive too.
void check_order(const std::vector<version_info> &versions)
{
	for (const auto &a : versions) {
		check(!(a > a), "version " + text_of(a) + " is newer than itself");
		for (const auto &b : versions) {
			check(!(a > b && b > a), text_of(a) + " and " + text_of(b) + " are both newer than the other");
			for (const auto &c : versions) {
				if (a > b && b > c)
					check(a > c, text_of(a) + " > " + text_of(b) + " > " + text_of(c) +
							     " but not the first > the last");
				if (same(a, b) && same(b, c))
					check(same(a, c), text_of(a) + " ~ " + text_of(b) + " ~ " + text_of(c) +
								  " but not the first ~ the last");
			}
		}
	}
}

// What the update dialog shows of a version reads back as the same three numbers.
void check_shown_text(const version_info &v)
{
	const QString shown = QString("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
	const auto again = parsed(shown.toStdString());
	check(again && again->major == v.major && again->minor == v.minor && again->patch == v.patch &&
		      again->build == 0 && again->suffix == 0,
	      "the shown version " + shown.toStdString() + " does not read back");
}

void fuzz_versions(const std::string &text)
{
	std::vector<version_info> versions;
	size_t start = 0;
	for (size_t count = 0; count < 4 && start <= text.size(); ++count) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		if (auto v = parsed(text.substr(start, end - start))) {
			check_shown_text(*v);
			versions.push_back(*v);
		}
		start = end + 1;
	}
	check_order(versions);
}

void fuzz_list(const std::string &text)
{
	const version_info running("1.6.0");
	std::optional<version_info> newest;
	try {
		newest = vexra::service::newest_release(text, running);
	} catch (const std::exception &) {
		// Not a list: the check reports it as a failure. A list of broken entries is no failure, though.
		nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
		check(list.is_discarded() || !list.is_array(), "a JSON array was refused as a release list");
		return;
	}
	// Recomputed here: every readable non-pre-release entry counts, and none is newer than the offer.
	const auto list = nlohmann::json::parse(text);
	for (const auto &entry : list) {
		if (!entry.is_object() || !entry.contains("prerelease") || !entry.contains("tag_name") ||
		    !entry["prerelease"].is_boolean() || entry["prerelease"].get<bool>() ||
		    !entry["tag_name"].is_string())
			continue;
		const auto release = parsed(entry["tag_name"].get<std::string>());
		if (!release || !(*release > running))
			continue;
		check(newest.has_value(), "release " + text_of(*release) + " is newer but nothing was offered");
		check(!(*release > *newest),
		      "release " + text_of(*release) + " is newer than the offered " + text_of(*newest));
	}
	if (newest)
		check(*newest > running, "the offered release " + text_of(*newest) + " is not newer than 1.6.0");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	quiet_log();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
	if (data[0] & 1)
		fuzz_versions(rest);
	else
		fuzz_list(rest);
	return 0;
}

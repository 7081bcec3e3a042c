#include "service/version_info.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "version.hpp"

namespace vexra::service {
namespace {
[[noreturn]] void malformed()
{
	throw std::invalid_argument("Malformed version.");
}

// Everything after the first hyphen (a commit tag, "beta", ...) plays no part in the order.
std::string without_tag(std::string_view text)
{
	return std::string(text.substr(0, text.find('-')));
}

// Reads the decimal number at `start`: at least one digit and at most 65535, or the text is no version.
// `end` receives where the digits end.
uint16_t read_number(const char *start, const char **end)
{
	if (*start < '0' || *start > '9')
		malformed();
	unsigned long value = 0;
	const char *at = start;
	for (; *at >= '0' && *at <= '9'; ++at) {
		value = value * 10 + static_cast<unsigned long>(*at - '0');
		if (value > 0xffff)
			malformed();
	}
	*end = at;
	return static_cast<uint16_t>(value);
}

// The number after a suffix letter: no digits read as 0, anything after the digits is ignored.
uint16_t read_suffix_number(const char *start)
{
	const char *end = nullptr;
	if (*start < '0' || *start > '9')
		return 0;
	return read_number(start, &end);
}
} // namespace

version_info::version_info() : version_info(vexra::version::text) {}

// A release tag may carry the usual "v" or "V" before its numbers. The numbers are joined by single dots
// with nothing else between them; only the last one may be followed by a suffix.
version_info::version_info(std::string_view text)
{
	std::string kept = without_tag(text);
	if (!kept.empty() && (kept.front() == 'v' || kept.front() == 'V'))
		kept.erase(0, 1);
	const char *begin = kept.c_str();

	size_t separators[3];
	size_t count = 0;
	for (size_t at = kept.find('.'); at != std::string::npos && count < 3; at = kept.find('.', at + 1))
		separators[count++] = at;
	if (count == 0)
		malformed();

	uint16_t *fields[] = {&minor, &patch, &build};
	const char *stop = nullptr;
	major = read_number(begin, &stop);
	for (size_t i = 0; i < count; ++i) {
		if (stop != begin + separators[i])
			malformed();
		*fields[i] = read_number(begin + separators[i] + 1, &stop);
	}

	const size_t remaining = kept.size() - std::min(kept.size(), size_t(stop - begin));
	if (remaining == 0)
		return;
	if (remaining == 1)
		malformed();
	suffix = stop[0];
	suffix_number = read_suffix_number(stop + 1);
}

bool version_info::operator>(const version_info &other) const
{
	const uint16_t mine[] = {major, minor, patch, build};
	const uint16_t theirs[] = {other.major, other.minor, other.patch, other.build};
	for (size_t i = 0; i < 4; ++i) {
		if (mine[i] != theirs[i])
			return mine[i] > theirs[i];
	}
	if (suffix == 0)
		return false;
	if (other.suffix == 0)
		return true;
	if (suffix != other.suffix)
		return static_cast<int8_t>(suffix) > static_cast<int8_t>(other.suffix);
	return suffix_number > other.suffix_number;
}

void version_info::register_meta_type()
{
	static const int id = qRegisterMetaType<version_info>("vexra::service::version_info");
	(void)id;
}

} // namespace vexra::service

#include "service/version_info.hpp"

#include <algorithm>
#include <cstdlib>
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

// Reads a decimal number the way strtoul does (white space skipped, no digits read as 0), keeping the
// low 16 bits. `end` receives where reading stopped.
uint16_t read_number(const char *start, const char **end)
{
	char *stop = nullptr;
	unsigned long value = std::strtoul(start, &stop, 10);
	*end = stop;
	return static_cast<uint16_t>(value & 0xffffu);
}
} // namespace

version_info::version_info() : version_info(vexra::version::text) {}

version_info::version_info(std::string_view text)
{
	const std::string kept = without_tag(text);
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
	for (size_t i = 0; i < count; ++i)
		*fields[i] = read_number(begin + separators[i] + 1, &stop);

	const size_t remaining = kept.size() - std::min(kept.size(), size_t(stop - begin));
	if (remaining == 0)
		return;
	if (remaining == 1)
		malformed();
	suffix = stop[0];
	suffix_number = read_number(stop + 1, &stop);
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

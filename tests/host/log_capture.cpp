/*
 * Takes over libobs's log: each message is formatted, echoed to stderr when it is serious enough,
 * and stored whatever its level. Searches work on a copy of the stored lines, so other threads can
 * go on logging meanwhile.
 */
#include "log_capture.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <util/base.h>

namespace vexra::test {
namespace {
void handler(int level, const char *format, va_list args, void *)
{
	// A longer message is cut to 8191 characters and the terminator.
	char buffer[8192];
	vsnprintf(buffer, sizeof(buffer), format, args);
	static const bool verbose = std::getenv("VEXRA_TEST_VERBOSE") != nullptr;
	if (verbose || level <= LOG_WARNING)
		fprintf(stderr, "[obs %d] %s\n", level, buffer);
	log_capture::instance().add(level, buffer);
}
} // namespace

log_capture &log_capture::instance()
{
	// Never deleted, so messages logged during static destruction still find it.
	static auto *capture = new log_capture;
	return *capture;
}

void log_capture::install()
{
	base_set_log_handler(handler, nullptr);
}

void log_capture::add(int level, std::string text)
{
	std::lock_guard guard(lock);
	recorded.push_back({level, std::move(text)});
}

std::vector<log_line> log_capture::lines() const
{
	std::lock_guard guard(lock);
	return recorded;
}

std::vector<log_line> log_capture::matching(std::string_view needle) const
{
	std::vector<log_line> found;
	// lines() takes the lock itself; holding it here as well would deadlock, as the mutex is not
	// recursive.
	for (auto &line : lines())
		if (line.text.find(needle) != std::string::npos)
			found.push_back(line);
	return found;
}

size_t log_capture::count(std::string_view needle) const
{
	return matching(needle).size();
}

void log_capture::clear()
{
	std::lock_guard guard(lock);
	recorded.clear();
}

} // namespace vexra::test

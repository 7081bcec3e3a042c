// The test program's own getaddrinfo, which libcurl's resolver thread calls in place of the C library's
// (the program exports its symbols): slow for one made-up name, the C library's for every other.
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <netdb.h>

#include "support/slow_lookup.hpp"

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **found)
{
	using lookup = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
	if (node && std::strcmp(node, vexra::test::slow_lookup_host) == 0) {
		std::this_thread::sleep_for(vexra::test::slow_lookup_time);
		return EAI_NONAME;
	}
	static const auto next = reinterpret_cast<lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
	return next ? next(node, service, hints, found) : EAI_SYSTEM;
}

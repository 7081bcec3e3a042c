#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexra::theme {

// Where a theme may have the machine token filled in: only where it goes to the service itself. Whoever
// holds the token can open the user's pages of the service, and a theme is anyone's work: a page it
// names may be anyone's, a text source shows its text on stream.
//
// A setting gets the token when its whole text is an address of the service: https, a host that is the
// service's domain or a name below it, the service's port. The address is judged as written, before any
// placeholder is filled; whatever a browser could read another way (user info, escapes, backslashes,
// white space, an address that only starts like the service's) does not count. The plug-in's own sources
// get it anywhere in their settings: they show only the service's pages.
class token_scope {
public:
	// No address is the service's.
	token_scope() = default;
	// `domain` as configured: a host name, optionally with ":port" (443 without).
	explicit token_scope(std::string_view domain);
	// The service of the current configuration. Reads the settings: on the user-interface thread only.
	static token_scope current();

	// Empty when the configured domain is no host name: then no address is the service's.
	const std::string &domain() const { return _domain; }
	int port() const { return _port; }

	bool is_service_address(std::string_view text) const;
	// The source types this plug-in registers, under their current and their deprecated ids.
	static bool is_own_source_type(std::string_view id);

private:
	struct host_and_port {
		std::string host; // lower case
		std::optional<int> port;
	};
	// "host" or "host:port", nothing else: host names of letters, digits and '-' between single dots.
	static std::optional<host_and_port> parse_authority(std::string_view text);

	std::string _domain;
	int _port = 0;
};

} // namespace vexra::theme

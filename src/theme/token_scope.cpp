#include "theme/token_scope.hpp"

#include <algorithm>
#include <array>

#include "service/endpoints.hpp"

namespace vexra::theme {
namespace {
constexpr std::string_view https_prefix = "https://";
constexpr int https_port = 443;
constexpr size_t label_limit = 63;
constexpr size_t host_limit = 253;
constexpr std::array<std::string_view, 6> own_source_types = {"vexra-alert", "vexra-chat", "vexra-label",
							      "vexra_alert", "vexra_chat", "vexra_label"};

char lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_label_character(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
	return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
							  [](char wanted, char c) { return lower(c) == wanted; });
}

// A browser drops tabs and line breaks anywhere in an address, strips spaces and control characters at
// its ends and reads '\' as '/': an address holding any of them may reach another host than it seems to.
bool has_ambiguous_character(std::string_view text)
{
	return std::any_of(text.begin(), text.end(), [](char c) {
		const auto byte = static_cast<unsigned char>(c);
		return byte <= 0x20 || byte == 0x7f || c == '\\';
	});
}

// Decimal without a leading zero, 1 to 65535.
std::optional<int> parse_port(std::string_view digits)
{
	if (digits.empty() || digits.size() > 5 || digits[0] == '0')
		return std::nullopt;
	int port = 0;
	for (char c : digits) {
		if (c < '0' || c > '9')
			return std::nullopt;
		port = port * 10 + (c - '0');
	}
	if (port > 65535)
		return std::nullopt;
	return port;
}

bool is_host_name(std::string_view host)
{
	if (host.empty() || host.size() > host_limit)
		return false;
	size_t label = 0;
	for (char c : host) {
		if (c == '.') {
			if (label == 0)
				return false; // a leading dot, or two in a row
			label = 0;
		} else if (is_label_character(c) && ++label <= label_limit) {
			continue;
		} else {
			return false;
		}
	}
	return label > 0; // a trailing dot names the same host to a resolver but another to a browser
}
} // namespace

std::optional<token_scope::host_and_port> token_scope::parse_authority(std::string_view text)
{
	host_and_port result;
	const size_t colon = text.find(':');
	const std::string_view host = text.substr(0, colon);
	result.host.reserve(host.size());
	for (char c : host)
		result.host.push_back(lower(c));
	if (!is_host_name(result.host))
		return std::nullopt;
	if (colon != std::string_view::npos) {
		result.port = parse_port(text.substr(colon + 1));
		if (!result.port)
			return std::nullopt;
	}
	return result;
}

token_scope::token_scope(std::string_view domain)
{
	if (has_ambiguous_character(domain))
		return;
	auto parsed = parse_authority(domain);
	if (!parsed)
		return;
	_domain = std::move(parsed->host);
	_port = parsed->port.value_or(https_port);
}

token_scope token_scope::current()
{
	return token_scope(service::current_domain());
}

bool token_scope::is_service_address(std::string_view text) const
{
	if (_domain.empty() || has_ambiguous_character(text) || !starts_with_ignoring_case(text, https_prefix))
		return false;
	const std::string_view rest = text.substr(https_prefix.size());
	// The host and port end where the path, the query or the fragment begins. Whatever else a browser
	// could take for part of them ('@' of user info, '%' escapes, '[' of an address, a placeholder) makes
	// them no host name.
	const auto authority = parse_authority(rest.substr(0, rest.find_first_of("/?#")));
	if (!authority || authority->port.value_or(https_port) != _port)
		return false;
	const std::string &host = authority->host;
	if (host == _domain)
		return true;
	return host.size() > _domain.size() &&
	       host.compare(host.size() - _domain.size(), _domain.size(), _domain) == 0 &&
	       host[host.size() - _domain.size() - 1] == '.';
}

bool token_scope::is_own_source_type(std::string_view id)
{
	return std::find(own_source_types.begin(), own_source_types.end(), id) != own_source_types.end();
}

} // namespace vexra::theme

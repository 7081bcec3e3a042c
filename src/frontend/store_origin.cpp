/*
 * Reduces the store page's address to a lower-case scheme, a host and a port, and judges other
 * addresses against these. Both sides of the port comparison go through effective_port.
 */
#include "frontend/store_origin.hpp"

#include <string>

#include "service/endpoints.hpp"

namespace vexra::frontend {
namespace {
int default_port(const QString &scheme)
{
	if (scheme == "https")
		return 443;
	if (scheme == "http")
		return 80;
	return -1;
}

int effective_port(const QUrl &url)
{
	return url.port(default_port(url.scheme().toLower()));
}
} // namespace

store_origin store_origin::current()
{
	return store_origin(QUrl(QString::fromStdString(service::web_url("obs/")), QUrl::TolerantMode));
}

store_origin::store_origin(const QUrl &store_page)
	: scheme(store_page.scheme().toLower()),
	  host(store_page.host().toLower()),
	  port(effective_port(store_page))
{
}

bool store_origin::contains(const QUrl &url) const
{
	// A store page without a host contains no address.
	return url.isValid() && !host.isEmpty() && url.scheme().toLower() == scheme &&
	       url.host().compare(host, Qt::CaseInsensitive) == 0 && effective_port(url) == port;
}

bool store_origin::allows_download(const QUrl &url) const
{
	const QString wanted = url.scheme().toLower();
	if (!url.isValid() || url.host().isEmpty())
		return false;
	return wanted == "https" || (wanted == "http" && !secure());
}

} // namespace vexra::frontend

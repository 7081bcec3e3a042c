// A navigation of the store's page -> what it asks of the plug-in. Only the store's own scheme, host and
// port with exactly the path "/obs/download" choose a theme; the name then holds no control character, and
// the archive's address is a web address no weaker than the store's. Input: a first byte choosing an
// https or an http store, then the address.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>
#include <QUrl>

#include "frontend/store_navigation.hpp"
#include "frontend/store_origin.hpp"
#include "fuzz_support.hpp"

using namespace vexra::fuzz;
using vexra::frontend::store_navigation;
using vexra::frontend::store_origin;

namespace {
struct store {
	const char *page;
	const char *scheme;
	const char *host;
	int port;
};
constexpr store stores[] = {
	{"https://www.vexra.pro/obs/", "https", "www.vexra.pro", 443},
	{"http://www.localhost:8080/obs/", "http", "www.localhost", 8080},
};

int port_of(const QUrl &url)
{
	const QString scheme = url.scheme().toLower();
	return url.port(scheme == "https" ? 443 : scheme == "http" ? 80 : -1);
}

bool on_store(const QUrl &url, const store &where)
{
	return url.isValid() && url.scheme().toLower() == where.scheme &&
	       url.host().compare(where.host, Qt::CaseInsensitive) == 0 && port_of(url) == where.port;
}

bool has_control(const QString &text)
{
	for (QChar c : text)
		if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
			return true;
	return false;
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
	const store &where = stores[data[0] & 1];
	const QString url = QString::fromUtf8(reinterpret_cast<const char *>(data) + 1, static_cast<int>(size - 1));
	const auto navigation = vexra::frontend::read_store_navigation(url, [&] {
		return store_origin(QUrl(where.page, QUrl::TolerantMode));
	});

	const QString path = navigation.address.path(QUrl::FullyEncoded);
	const bool store_path = path == "/obs/download" || path == "/obs/token-invalid";
	switch (navigation.what) {
	case store_navigation::kind::nothing:
		check(!on_store(navigation.address, where) || !store_path || path == "/obs/download",
		      "a store page at " + path.toStdString() + " was ignored");
		break;
	case store_navigation::kind::outside_store:
		check(!(on_store(navigation.address, where) && store_path),
		      "the store's own page counted as outside the store");
		break;
	case store_navigation::kind::token_invalid:
	case store_navigation::kind::cancel:
	case store_navigation::kind::refused_download:
	case store_navigation::kind::theme:
		check(on_store(navigation.address, where), "a page outside the store acted: " + url.toStdString());
		check(store_path, "a page at another path acted: " + path.toStdString());
		break;
	}
	if (navigation.what != store_navigation::kind::theme)
		return 0;
	check(path == "/obs/download", "a theme chosen at " + path.toStdString());
	check(!has_control(navigation.name), "the theme name holds a control character");
	const QUrl &download = navigation.download;
	const QString scheme = download.scheme().toLower();
	check(download.isValid() && !download.host().isEmpty(), "the archive address is no web address");
	check(scheme == "https" || (scheme == "http" && std::string(where.scheme) == "http"),
	      "the archive address " + download.toString().toStdString() + " is weaker than the store");
	return 0;
}

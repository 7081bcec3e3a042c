#include "frontend/store_navigation.hpp"

#include <QByteArray>
#include <QRegularExpression>
#include <QUrlQuery>

namespace vexra::frontend {
namespace {
constexpr char download_path[] = "/obs/download";
constexpr char token_invalid_path[] = "/obs/token-invalid";

// A name shown in dialogs and used for files: C0 and C1 controls and DEL removed.
QString without_controls(QString text)
{
	text.remove(QRegularExpression("[\\x{0}-\\x{1f}\\x{7f}-\\x{9f}]"));
	return text;
}

void read_download(store_navigation &navigation, const store_origin &store)
{
	QUrlQuery query(navigation.address);
	if (query.hasQueryItem("cancel")) {
		navigation.what = store_navigation::kind::cancel;
		return;
	}
	if (!query.hasQueryItem("theme-url"))
		return;
	navigation.download =
		QUrl(hex_to_string(query.queryItemValue("theme-url", QUrl::FullyDecoded)), QUrl::TolerantMode);
	if (!store.allows_download(navigation.download)) {
		navigation.what = store_navigation::kind::refused_download;
		return;
	}
	navigation.what = store_navigation::kind::theme;
	navigation.name = without_controls(query.queryItemValue("theme-name", QUrl::FullyDecoded));
}
} // namespace

store_navigation read_store_navigation(const QString &url, const std::function<store_origin()> &store)
{
	store_navigation navigation;
	navigation.address = QUrl(url, QUrl::TolerantMode);
	if (!navigation.address.isValid())
		return navigation;
	// The path as the page wrote it: an escaped "/" or another case is another path, as the server sees it.
	const QString path = navigation.address.path(QUrl::FullyEncoded);
	const bool token_invalid = path == QLatin1String(token_invalid_path);
	const bool download = path == QLatin1String(download_path);
	if (token_invalid || download) {
		const store_origin origin = store();
		if (origin.contains(navigation.address)) {
			if (token_invalid)
				navigation.what = store_navigation::kind::token_invalid;
			else
				read_download(navigation, origin);
			return navigation;
		}
	}
	const QString decoded = navigation.address.path(QUrl::FullyDecoded);
	if (decoded.contains(download_path, Qt::CaseInsensitive) ||
	    decoded.contains(token_invalid_path, Qt::CaseInsensitive))
		navigation.what = store_navigation::kind::outside_store;
	return navigation;
}

QString hex_to_string(const QString &text)
{
	const int count = static_cast<int>(text.size() / 2);
	QByteArray bytes(count, '\0');
	for (int i = 0; i < count; ++i) {
		bool ok = false;
		uint value = text.mid(2 * i, 2).toUInt(&ok, 16);
		if (ok)
			bytes[i] = static_cast<char>(value);
	}
	return QString::fromUtf8(bytes.constData(), count);
}

} // namespace vexra::frontend

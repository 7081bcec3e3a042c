/*
 * Turns an address the page navigates to into a request for the plug-in. read_store_navigation
 * compares the encoded path with the two marker paths, and only on a match fetches the store's
 * origin to check the address against it. A download page of the store then goes through
 * read_download, which decodes the archive address from hexadecimal, has the origin judge it and
 * cleans the theme's name.
 */
#include "frontend/store_navigation.hpp"

#include <QByteArray>
#include <QTextBoundaryFinder>
#include <QUrlQuery>

namespace vexra::frontend {
namespace {
constexpr char download_path[] = "/obs/download";
constexpr char token_invalid_path[] = "/obs/token-invalid";

bool hidden_in_a_name(uint code_point)
{
	switch (QChar::category(code_point)) {
	case QChar::Other_Control:
	case QChar::Other_Format:
	case QChar::Separator_Line:
	case QChar::Separator_Paragraph:
		return true;
	default:
		return false;
	}
}

// Where `text` ends after at most `limit` code points, between two characters as the user sees them where
// one is that short; in UTF-16 units.
int cut_position(const QString &text, int limit)
{
	QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
	int cut = 0;
	int counted = 0;
	int previous = 0;
	for (int next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
		// Counts code points, while the cut is in UTF-16 units. With a limit of 80, 79 plain
		// letters followed by a character of two code points reach 81, so the cut stays at 79.
		counted += static_cast<int>(QStringView(text).mid(previous, next - previous).toUcs4().size());
		if (counted > limit)
			break;
		cut = next;
		previous = next;
	}
	if (cut > 0)
		return cut;
	// One character longer than the limit (a letter under hundreds of marks): cut between code points.
	int position = 0;
	// A surrogate pair is one code point but two units, so both halves are stepped over together.
	for (int taken = 0; taken < limit && position < text.size(); ++taken)
		position += text.at(position).isHighSurrogate() && position + 1 < text.size() ? 2 : 1;
	return position;
}

void read_download(store_navigation &navigation, const store_origin &store)
{
	QUrlQuery query(navigation.address);
	// Cancel wins even when a theme address is present; with neither item the kind stays nothing.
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
	navigation.name = clean_theme_name(query.queryItemValue("theme-name", QUrl::FullyDecoded));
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
	// This decoded, caseless test also catches near misses on the store's own host:
	// "/OBS/Download" and "/obs%2Fdownload" both end as outside_store.
	const QString decoded = navigation.address.path(QUrl::FullyDecoded);
	if (decoded.contains(download_path, Qt::CaseInsensitive) ||
	    decoded.contains(token_invalid_path, Qt::CaseInsensitive))
		navigation.what = store_navigation::kind::outside_store;
	return navigation;
}

QString clean_theme_name(const QString &name)
{
	QString text;
	for (uint code_point : name.toUcs4())
		if (!hidden_in_a_name(code_point)) {
			const char32_t one = code_point;
			text += QString::fromUcs4(&one, 1);
		}
	// Counted in code points after the filtering: 50 emoji of two units each make size() 100 but
	// still fit into 80.
	if (text.toUcs4().size() <= theme_name_limit)
		return text;
	return text.left(cut_position(text, theme_name_limit));
}

QString hex_to_string(const QString &text)
{
	// Two digits make one byte, so an odd last character is dropped: "414" gives "A".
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

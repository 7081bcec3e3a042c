/*
 * Shows web pages in a text view, fetching them with libcurl from the Qt event loop. The
 * constructor, setURL and clicked links all lead to navigate, which queues load; load waits for
 * fetch, then updates current and the view before emitting its signals. Failures come back as
 * small HTML pages, so they are shown and reported like other pages.
 */
#include "qcef_widget.hpp"

#include <memory>

#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <curl/curl.h>

namespace vexra::test {
namespace {
struct fetched {
	QUrl url;         // where the page ended up
	std::string body; // HTML, or an explanation when nothing could be fetched
	bool ok = false;
};

// Tests reach nothing but this machine.
bool is_loopback(const QUrl &url)
{
	QString host = url.host().toLower();
	return host == "localhost" || host.endsWith(".localhost") || host.startsWith("127.") || host == "::1";
}

// libcurl treats a return value other than the number of bytes offered as a write error and aborts
// the transfer.
size_t append(char *data, size_t size, size_t count, void *body)
{
	static_cast<std::string *>(body)->append(data, size * count);
	return size * count;
}

fetched fetch(QUrl url)
{
	std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
	// libcurl does not follow redirects by default, so each turn makes one request and each new
	// address passes is_loopback before it is requested. A tenth redirect ends the loop without
	// its target being fetched.
	for (int hops = 0; hops < 10; ++hops) {
		if (!is_loopback(url))
			return {url, "<html><head><title></title></head><body><p>Not a loopback address: " +
					     url.toString().toHtmlEscaped().toStdString() + "</p></body></html>"};
		std::string body;
		std::string address = url.toString(QUrl::FullyEncoded).toStdString();
		curl_easy_reset(curl.get());
		curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
		curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
		curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
		curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
		curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
		CURLcode result = curl_easy_perform(curl.get());
		if (result != CURLE_OK)
			return {url,
				std::string("<html><body><p>") + curl_easy_strerror(result) + "</p></body></html>"};
		char *location = nullptr;
		curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
		if (!location)
			return {url, body, true};
		url = QUrl(QString::fromUtf8(location));
	}
	return {url, "<html><body><p>Too many redirects.</p></body></html>"};
}
} // namespace

qcef_widget::qcef_widget(QWidget *parent, const std::string &url) : QCefWidget(parent), page(new QTextBrowser(this))
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(page);
	page->setOpenLinks(false);
	page->setOpenExternalLinks(false);
	// Relative links resolve against the page shown: on /a/b, a link to c leads to /a/c.
	connect(page, &QTextBrowser::anchorClicked, this,
		[this](const QUrl &link) { navigate(current.resolved(link)); });
	setURL(url);
}

void qcef_widget::setURL(const std::string &url)
{
	navigate(QUrl(QString::fromStdString(url)));
}

void qcef_widget::navigate(const QUrl &url)
{
	// Passing this as the context cancels the queued load if the widget is destroyed first.
	QTimer::singleShot(0, this, [this, url] { load(url); });
}

void qcef_widget::load(const QUrl &url)
{
	fetched result = fetch(url);
	current = result.url;
	page->setHtml(QString::fromStdString(result.body));
	emit urlChanged(current.toString(QUrl::FullyEncoded));
	emit titleChanged(page->document()->metaInformation(QTextDocument::DocumentTitle));
}

} // namespace vexra::test

#include "util/curl.hpp"

#include <algorithm>
#include <memory>

namespace vexra::util {

namespace {
using header_list = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Returns the first failure, so a caller sees why a registration did not take.
CURLcode first_failure(CURLcode first, CURLcode second)
{
	return first != CURLE_OK ? first : second;
}
using url_handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
} // namespace

std::string url_host(const std::string &url)
{
	url_handle parsed(curl_url(), &curl_url_cleanup);
	char *host = nullptr;
	if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
	    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
		return {};
	std::string result(host);
	curl_free(host);
	return result;
}

curl::curl() : handle(curl_easy_init())
{
	set_read_callback(nullptr);
	set_write_callback(nullptr);
	set_xferinfo_callback(nullptr);
	set_debug_callback(nullptr);
	set_header_callback(nullptr);
	// Progress reports reach the transfer-info handler only while libcurl's progress meter is on.
	set_option(CURLOPT_NOPROGRESS, 0L);
	set_option(CURLOPT_PATH_AS_IS, 0L);
	set_option(CURLOPT_CRLF, 0L);
	set_option(CURLOPT_VERBOSE, 0L);
#if LIBCURL_VERSION_NUM >= 0x075700
	// A transfer cancelled during a slow name lookup ends at once instead of waiting for the lookup: the
	// resolver's thread is left to finish on its own. Older libcurl waits for it.
	set_option(CURLOPT_QUICK_EXIT, 1L);
#endif
}

curl::~curl()
{
	if (multi)
		curl_multi_cleanup(multi);
	curl_easy_cleanup(handle);
}

// libcurl's own loop (curl_easy_perform) may sleep through a whole name lookup without asking the progress
// handler: newer libcurl wakes only when the resolver is done or a time limit runs out, so a cancel would
// wait for the lookup. This loop wakes at least every quarter second and, when libcurl has not asked the
// handler meanwhile, asks it itself. The multi handle lives as long as this object, so a retry on the same
// handle can take up the connection of the attempt before, as curl_easy_perform would.
CURLcode curl::run()
{
	if (!multi) {
		if (!(multi = curl_multi_init()))
			return CURLE_OUT_OF_MEMORY;
#if LIBCURL_VERSION_NUM >= 0x081700
		// Newer libcurl resolves names on a pool of threads that belongs to the multi handle, and joins them
		// when the handle is cleaned up unless told not to: a cancelled lookup would hold this thread.
		curl_multi_setopt(multi, CURLMOPT_QUICK_EXIT, 1L);
#endif
	}
	if (curl_multi_add_handle(multi, handle) != CURLM_OK)
		return CURLE_FAILED_INIT;
	CURLcode result = CURLE_OK;
	for (bool done = false; !done;) {
		int running = 0;
		if (curl_multi_perform(multi, &running) != CURLM_OK) {
			result = CURLE_FAILED_INIT;
			break;
		}
		int left = 0;
		while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
			if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
				result = message->data.result;
				done = true;
			}
		}
		if (done || running == 0)
			break;
		if (curl_multi_poll(multi, nullptr, 0, wake_interval_ms, nullptr) != CURLM_OK) {
			result = CURLE_FAILED_INIT;
			break;
		}
		if (stop_asked()) {
			result = CURLE_ABORTED_BY_CALLBACK;
			break;
		}
	}
	curl_multi_remove_handle(multi, handle);
	return result;
}

// Asks the progress handler with the transfer's figures as they stand, unless libcurl asked it lately.
bool curl::stop_asked()
{
	const auto now = std::chrono::steady_clock::now();
	if (!on_xferinfo || now - last_xferinfo < std::chrono::milliseconds(wake_interval_ms))
		return false;
	curl_off_t download_total = 0, download_now = 0, upload_total = 0, upload_now = 0;
	get_info(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &download_total);
	get_info(CURLINFO_SIZE_DOWNLOAD_T, &download_now);
	get_info(CURLINFO_CONTENT_LENGTH_UPLOAD_T, &upload_total);
	get_info(CURLINFO_SIZE_UPLOAD_T, &upload_now);
	return xferinfo_trampoline(this, std::max<curl_off_t>(download_total, 0), download_now,
				   std::max<curl_off_t>(upload_total, 0), upload_now) != 0;
}

void curl::set_header(std::string name, std::string value)
{
	headers[std::move(name)] = std::move(value);
}

void curl::clear_headers()
{
	headers.clear();
}

CURLcode curl::set_read_callback(read_handler handler)
{
	on_read = std::move(handler);
	return first_failure(set_option(CURLOPT_READDATA, static_cast<void *>(this)),
			     set_option(CURLOPT_READFUNCTION, &curl::read_trampoline));
}

CURLcode curl::set_write_callback(write_handler handler)
{
	on_write = std::move(handler);
	return first_failure(set_option(CURLOPT_WRITEDATA, static_cast<void *>(this)),
			     set_option(CURLOPT_WRITEFUNCTION, &curl::write_trampoline));
}

CURLcode curl::set_xferinfo_callback(xferinfo_handler handler)
{
	on_xferinfo = std::move(handler);
	return first_failure(set_option(CURLOPT_XFERINFODATA, static_cast<void *>(this)),
			     set_option(CURLOPT_XFERINFOFUNCTION, &curl::xferinfo_trampoline));
}

CURLcode curl::set_debug_callback(debug_handler handler)
{
	on_debug = std::move(handler);
	return first_failure(set_option(CURLOPT_DEBUGDATA, static_cast<void *>(this)),
			     set_option(CURLOPT_DEBUGFUNCTION, &curl::debug_trampoline));
}

CURLcode curl::set_header_callback(header_handler handler)
{
	on_header = std::move(handler);
	return first_failure(set_option(CURLOPT_HEADERDATA, static_cast<void *>(this)),
			     set_option(CURLOPT_HEADERFUNCTION, &curl::header_trampoline));
}

// The header list lives only for the transfer, so libcurl never holds a pointer into freed memory.
CURLcode curl::perform()
{
	header_list list(nullptr, curl_slist_free_all);
	for (const auto &[name, value] : headers) {
		std::string line = name + ": " + value;
		curl_slist *longer = curl_slist_append(list.get(), line.c_str());
		if (!longer)
			return CURLE_OUT_OF_MEMORY;
		list.release();
		list.reset(longer);
	}

	if (list)
		set_option(CURLOPT_HTTPHEADER, list.get());
	CURLcode result = run();
	if (list)
		set_option(CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
	return result;
}

void curl::reset()
{
	if (handle)
		curl_easy_reset(handle);
}

// The trampolines are libcurl's C callbacks: nothing may leave them as an exception. A throwing handler
// ends the transfer the way libcurl expects a failing callback to.

size_t curl::read_trampoline(char *buffer, size_t size, size_t count, void *self)
{
	auto *transfer = static_cast<curl *>(self);
	if (!transfer->on_read)
		return 0; // nothing to upload
	try {
		return transfer->on_read(buffer, size, count);
	} catch (...) {
		return CURL_READFUNC_ABORT;
	}
}

size_t curl::write_trampoline(char *data, size_t size, size_t count, void *self)
{
	auto *transfer = static_cast<curl *>(self);
	if (!transfer->on_write)
		return size * count;
	try {
		return transfer->on_write(data, size, count);
	} catch (...) {
		return 0; // fewer bytes than delivered: CURLE_WRITE_ERROR
	}
}

int curl::xferinfo_trampoline(void *self, curl_off_t download_total, curl_off_t download_now, curl_off_t upload_total,
			      curl_off_t upload_now)
{
	auto *transfer = static_cast<curl *>(self);
	transfer->last_xferinfo = std::chrono::steady_clock::now();
	if (!transfer->on_xferinfo)
		return 0;
	try {
		return transfer->on_xferinfo(static_cast<uint64_t>(download_total), static_cast<uint64_t>(download_now),
					     static_cast<uint64_t>(upload_total), static_cast<uint64_t>(upload_now));
	} catch (...) {
		return 1;
	}
}

int curl::debug_trampoline(CURL *handle, curl_infotype type, char *data, size_t size, void *self)
{
	auto *transfer = static_cast<curl *>(self);
	if (transfer->on_debug) {
		try {
			transfer->on_debug(handle, type, data, size);
		} catch (...) {
			// The debug stream is informational; a failing observer does not end the transfer.
		}
	}
	return 0;
}

size_t curl::header_trampoline(char *data, size_t size, size_t count, void *self)
{
	auto *transfer = static_cast<curl *>(self);
	if (!transfer->on_header)
		return size * count;
	try {
		return transfer->on_header(data, size * count);
	} catch (...) {
		return 0; // ends the transfer with CURLE_WRITE_ERROR
	}
}

size_t write_to_string(void *data, size_t size, size_t count, std::string *buffer, curl *transfer)
{
	// libcurl writes a long here; a narrower integer would be overrun where long has 64 bits.
	long status = 0;
	transfer->get_info(CURLINFO_RESPONSE_CODE, &status);
	if (status != 200) {
		buffer->clear();
	} else {
		buffer->append(static_cast<const char *>(data), size * count);
	}
	return size * count;
}

} // namespace vexra::util

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include <curl/curl.h>

namespace vexra::util {

// One libcurl easy handle for one transfer. Callbacks are function objects; every operation returns
// libcurl's code and nothing throws. libcurl's user data is this object, so it is never copied or moved.
// Every transfer quits without waiting for a name lookup under way (libcurl 7.87 and later), and its
// progress handler is asked at least every quarter second, also while a lookup runs, so a cancel or a time
// limit ends it at once.
class curl {
public:
	using read_handler = std::function<size_t(void *buffer, size_t size, size_t count)>;
	using write_handler = std::function<size_t(void *data, size_t size, size_t count)>;
	using xferinfo_handler = std::function<int(uint64_t download_total, uint64_t download_now,
						   uint64_t upload_total, uint64_t upload_now)>;
	using debug_handler = std::function<void(CURL *handle, curl_infotype type, char *data, size_t size)>;
	// One header line of an answer, with its line end; the status line of every answer comes first.
	using header_handler = std::function<size_t(const char *line, size_t size)>;

	curl();
	~curl();
	curl(const curl &) = delete;
	curl &operator=(const curl &) = delete;
	curl(curl &&) = delete;
	curl &operator=(curl &&) = delete;

	template<typename T> CURLcode set_option(CURLoption option, T value)
	{
		// libcurl reads numeric options as long; a narrower argument would leave its upper bits undefined.
		if constexpr (std::is_integral_v<T> && sizeof(T) < sizeof(long))
			return curl_easy_setopt(handle, option, static_cast<long>(value));
		else
			return curl_easy_setopt(handle, option, value);
	}
	// libcurl copies string options, except the POST body: that one is handed over as a copy too, since
	// the text passed here dies when this call returns.
	CURLcode set_option(CURLoption option, std::string value)
	{
		if (option == CURLOPT_POSTFIELDS)
			option = CURLOPT_COPYPOSTFIELDS;
		return curl_easy_setopt(handle, option, value.c_str());
	}
	template<typename T> CURLcode get_info(CURLINFO info, T output)
	{
		return curl_easy_getinfo(handle, info, output);
	}

	void set_header(std::string name, std::string value);
	void clear_headers();

	CURLcode set_read_callback(read_handler handler);
	CURLcode set_write_callback(write_handler handler);
	CURLcode set_xferinfo_callback(xferinfo_handler handler);
	CURLcode set_debug_callback(debug_handler handler);
	CURLcode set_header_callback(header_handler handler);

	CURLcode perform();
	void reset();

private:
	static size_t read_trampoline(char *buffer, size_t size, size_t count, void *self);
	static size_t write_trampoline(char *data, size_t size, size_t count, void *self);
	static int xferinfo_trampoline(void *self, curl_off_t download_total, curl_off_t download_now,
				       curl_off_t upload_total, curl_off_t upload_now);
	static int debug_trampoline(CURL *handle, curl_infotype type, char *data, size_t size, void *self);
	static size_t header_trampoline(char *data, size_t size, size_t count, void *self);

	CURLcode run();
	bool stop_asked();

	// How long the transfer loop sleeps at most before it asks the progress handler whether to go on.
	static constexpr int wake_interval_ms = 250;

	CURL *handle;
	CURLM *multi = nullptr;
	std::chrono::steady_clock::time_point last_xferinfo;
	read_handler on_read;
	write_handler on_write;
	xferinfo_handler on_xferinfo;
	debug_handler on_debug;
	header_handler on_header;
	std::map<std::string, std::string> headers;
};

// The host part of `url` as libcurl reads it when it connects (lower case, IDN as written), or an empty
// text when libcurl cannot read the address.
std::string url_host(const std::string &url);

// Response sink for std::bind(write_to_string, _1, _2, _3, &buffer, &transfer): keeps the body of a 200 answer.
size_t write_to_string(void *data, size_t size, size_t count, std::string *buffer, curl *transfer);

} // namespace vexra::util

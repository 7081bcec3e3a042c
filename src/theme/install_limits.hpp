#pragma once

#include <chrono>
#include <cstdint>

namespace vexra::theme {

// A server that has not finished connecting by then is not going to.
inline constexpr std::chrono::seconds connect_time_limit{15};
// A download that receives nothing for this long has stopped.
inline constexpr std::chrono::seconds stall_time_limit{30};
// A download that breaks off is tried this often in all, after waits of 1, 2, 4 and 8 seconds; a
// server's own Retry-After is honoured up to a minute.
inline constexpr int download_attempt_limit = 5;
inline constexpr std::chrono::milliseconds first_retry_wait{1000};
inline constexpr std::chrono::seconds longest_retry_after{60};
// What one theme may unpack to. Real themes hold a few hundred files and some hundred megabytes;
// the bounds only stop an archive that would fill the disk or the file system's tables.
inline constexpr uint64_t entry_limit = 100000;
inline constexpr uint64_t unpacked_size_limit = uint64_t(4) << 30;
// The archive itself: at most what it unpacks to, plus the headers of its entries.
inline constexpr uint64_t archive_size_limit = unpacked_size_limit + (uint64_t(64) << 20);
// Left free on the disk beyond what the theme's files declare, for folders and the scene collection.
inline constexpr uint64_t free_space_margin = uint64_t(1) << 20;

// The bounds of one installation: the product's values unless a test sets shorter ones.
struct install_limits {
	std::chrono::seconds connect_time = connect_time_limit;
	std::chrono::seconds stall_time = stall_time_limit;
	uint64_t entries = entry_limit;
	uint64_t unpacked_bytes = unpacked_size_limit;
	uint64_t archive_bytes = archive_size_limit;
	int attempts = download_attempt_limit;
	std::chrono::milliseconds retry_wait = first_retry_wait;
	std::chrono::milliseconds retry_after_limit = longest_retry_after;
};

} // namespace vexra::theme

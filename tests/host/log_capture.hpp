#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vexra::test {

struct log_line {
	int level;
	std::string text;
};

// Everything libobs (and the plug-in through blog) writes, kept for assertions.
class log_capture {
public:
	static log_capture &instance();

	void install();
	std::vector<log_line> lines() const;
	// Lines containing `needle`, in order.
	std::vector<log_line> matching(std::string_view needle) const;
	size_t count(std::string_view needle) const;
	bool contains(std::string_view needle) const { return count(needle) > 0; }
	void clear();

	void add(int level, std::string text);

private:
	mutable std::mutex lock;
	std::vector<log_line> recorded;
};

} // namespace vexra::test

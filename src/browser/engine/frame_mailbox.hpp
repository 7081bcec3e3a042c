#pragma once

#include <cstdint>
#include <mutex>

#include <QImage>

namespace vexra::browser::engine {

// Where a page's newest picture waits for OBS's graphics thread. The user-interface thread posts a frame
// and the graphics thread takes it, each under a lock held for a pointer's copy: neither ever waits for the
// other's work.
class frame_mailbox {
public:
	// A premultiplied BGRA picture (QImage::Format_ARGB32_Premultiplied on a little-endian machine).
	void post(QImage frame);
	// True, with the frame, when one newer than `serial` is there; `serial` becomes its number.
	bool take(uint64_t &serial, QImage &frame);
	// The page went: no picture until it comes back.
	void clear();

private:
	std::mutex _lock;
	QImage _frame;
	uint64_t _serial = 0;
};

} // namespace vexra::browser::engine

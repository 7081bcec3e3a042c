#include "browser/engine/frame_mailbox.hpp"

#include <utility>

namespace vexra::browser::engine {

void frame_mailbox::post(QImage frame)
{
	std::lock_guard<std::mutex> hold(_lock);
	// The old frame's memory goes outside the lock, with `frame`.
	std::swap(_frame, frame);
	++_serial;
}

bool frame_mailbox::take(uint64_t &serial, QImage &frame)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (serial == _serial)
		return false;
	serial = _serial;
	frame = _frame;
	return true;
}

void frame_mailbox::clear()
{
	post(QImage());
}

} // namespace vexra::browser::engine

// Kept apart: Xlib's macros collide with other headers.
#include <chrono>
#include <thread>

#include <X11/Xlib.h>

namespace vexra::test {
namespace {
// Many test processes connect at once under ctest -j; a busy server can refuse one for a moment.
Display *open_display()
{
	for (int attempt = 0; attempt < 50; ++attempt) {
		if (Display *display = XOpenDisplay(nullptr))
			return display;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return nullptr;
}
} // namespace

void *x_display()
{
	static Display *display = open_display();
	return display;
}
} // namespace vexra::test

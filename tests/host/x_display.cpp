// Kept apart: Xlib's macros collide with other headers.
#include <X11/Xlib.h>

namespace vexra::test {
void *x_display()
{
	static Display *display = XOpenDisplay(nullptr);
	return display;
}
} // namespace vexra::test

#pragma once

namespace vexra::test {

// "browser_source" as the plug-in's sources use it: a video source that keeps the settings it is created and
// updated with (see browser_record) and draws a solid rectangle of its size in a colour made from its
// address, so a picture of the canvas shows where each page would be.
class browser_source {
public:
	static void register_type();
};

} // namespace vexra::test

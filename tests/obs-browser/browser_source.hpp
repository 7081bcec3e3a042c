#pragma once

namespace vexra::test {

// "browser_source" as the plug-in's sources use it: a video source that keeps the settings it is given.
class browser_source {
public:
	static void register_type();
};

} // namespace vexra::test

#pragma once

#include "frontend/docks/page_dock.hpp"

namespace vexra::frontend::docks {

// The service's chat pop-out as a dock.
class chat : public page_dock {
	Q_OBJECT

public:
	chat();
};

} // namespace vexra::frontend::docks

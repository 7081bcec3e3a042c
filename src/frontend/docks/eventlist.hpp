#pragma once

#include "frontend/docks/page_dock.hpp"

namespace vexra::frontend::docks {

// The service's event list pop-out as a dock.
class eventlist : public page_dock {
	Q_OBJECT

public:
	eventlist();
};

} // namespace vexra::frontend::docks

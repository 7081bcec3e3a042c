#pragma once

#include "ui/dock/page_dock.hpp"

namespace vexra::ui::dock {

// The service's event list pop-out as a dock.
class eventlist : public page_dock {
	Q_OBJECT

public:
	eventlist();
};

} // namespace vexra::ui::dock

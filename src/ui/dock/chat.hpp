#pragma once

#include "ui/dock/page_dock.hpp"

namespace vexra::ui::dock {

// The service's chat pop-out as a dock.
class chat : public page_dock {
	Q_OBJECT

public:
	chat();
};

} // namespace vexra::ui::dock

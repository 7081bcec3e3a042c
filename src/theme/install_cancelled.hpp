#pragma once

#include <exception>

namespace vexra::theme {

// Thrown through the installation's steps when the user cancels it; not a failure.
class install_cancelled : public std::exception {
public:
	const char *what() const noexcept override { return "Installation cancelled."; }
};

} // namespace vexra::theme

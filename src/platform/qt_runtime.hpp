#pragma once

namespace vexra::platform {

// The major version (5 or 6) of a Qt other than `own_major` that this process has already loaded, or 0
// when there is none. Only looks: nothing is loaded, and Qt is not called.
int foreign_qt_major(int own_major) noexcept;

// Whether the plug-in, built with Qt VEXRA_QT_MAJOR, may use Qt in this process. Two Qt majors in one
// process abort it at the plug-in's first widget, so when the host already runs the other major this
// logs one error line naming the build to install and returns false. Call before anything touches Qt.
bool qt_runtime_usable() noexcept;

} // namespace vexra::platform

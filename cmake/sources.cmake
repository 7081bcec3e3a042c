# The plug-in's sources, listed explicitly.
set(VEXRA_SOURCES
  src/plugin.cpp
  src/configuration.cpp
  src/configuration.hpp
  src/log.hpp
  src/version.hpp
  src/ui/version_info.cpp
  src/ui/version_info.hpp
  src/ui/updater.cpp
  src/ui/updater.hpp
  forms/updater.ui
  resources/vexra.qrc
)

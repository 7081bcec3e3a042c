# The plug-in's sources, listed explicitly.
set(VEXRA_SOURCES
  src/plugin.cpp
  src/configuration.cpp
  src/configuration.hpp
  src/log.hpp
  src/version.hpp
  src/platform/instance_marker.cpp
  src/platform/instance_marker.hpp
  src/platform/probes.cpp
  src/platform/probes.hpp
  src/platform/temp_folder.cpp
  src/platform/temp_folder.hpp
  resources/vexra.qrc
)

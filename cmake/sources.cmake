# The plug-in's sources, listed explicitly.
set(VEXRA_SOURCES
  src/plugin.cpp
  src/configuration.cpp
  src/configuration.hpp
  src/log.hpp
  src/version.hpp
  resources/vexra.qrc
)

# The plug-in's sources, listed explicitly.
set(VEXRA_SOURCES
  src/plugin.cpp
  src/configuration.cpp
  src/configuration.hpp
  src/log.hpp
  src/version.hpp
  src/service/endpoints.cpp
  src/service/endpoints.hpp
  src/service/machine_token.cpp
  src/service/machine_token.hpp
  src/service/system_report.cpp
  src/service/system_report.hpp
  src/util/curl.cpp
  src/util/curl.hpp
  resources/vexra.qrc
)

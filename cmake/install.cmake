# OBS's plug-in layouts.
#  Linux, per user:  cmake --install build --prefix ~/.config/obs-studio/plugins
#                    -> vexra/bin/64bit/vexra.so (and vexra/vexra-core.so beside it) and vexra/data/
#  Windows:          cmake --install build --prefix "C:/Program Files/obs-studio"
#                    -> obs-plugins/64bit/vexra.dll and data/obs-plugins/vexra/
if(WIN32)
  set(VEXRA_INSTALL_BINDIR "obs-plugins/64bit" CACHE STRING "Where the module is installed, below the prefix")
  set(VEXRA_INSTALL_DATADIR "data/obs-plugins/vexra" CACHE STRING "Where the module's data is installed, below the prefix")
else()
  set(VEXRA_INSTALL_BINDIR "vexra/bin/64bit" CACHE STRING "Where the module is installed, below the prefix")
  set(VEXRA_INSTALL_DATADIR "vexra/data" CACHE STRING "Where the module's data is installed, below the prefix")
endif()

install(TARGETS vexra
  LIBRARY DESTINATION "${VEXRA_INSTALL_BINDIR}"
  RUNTIME DESTINATION "${VEXRA_INSTALL_BINDIR}")
if(TARGET vexra_library)
  install(TARGETS vexra_library LIBRARY DESTINATION "${VEXRA_INSTALL_BINDIR}/vexra")
endif()
install(DIRECTORY "${PROJECT_SOURCE_DIR}/data/" DESTINATION "${VEXRA_INSTALL_DATADIR}")
install(FILES "${VEXRA_DATA_DIR}/manifest.json" DESTINATION "${VEXRA_INSTALL_DATADIR}")
if(MSVC)
  install(FILES $<TARGET_PDB_FILE:vexra> DESTINATION "${VEXRA_INSTALL_BINDIR}" OPTIONAL)
endif()

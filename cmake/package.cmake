# A Debian package for one Debian release's own OBS Studio. scripts/package configures a build inside that
# release with VEXRA_DEB_SUITE and runs CPack on it; every other build leaves this alone.
#   bookworm: Debian 12, OBS 29 with Qt 5      trixie: Debian 13, OBS 30      sid: Debian unstable, OBS 32
set(VEXRA_DEB_SUITE "" CACHE STRING "Debian release the package is for (bookworm, trixie or sid); empty: no package")
if(NOT VEXRA_DEB_SUITE)
  return()
endif()
if(NOT VEXRA_DEB_SUITE MATCHES "^(bookworm|trixie|sid)$")
  message(FATAL_ERROR "VEXRA_DEB_SUITE must be bookworm, trixie or sid, not '${VEXRA_DEB_SUITE}'.")
endif()
if(NOT CMAKE_LIBRARY_ARCHITECTURE)
  message(FATAL_ERROR "A Debian package needs the multiarch library folder (CMAKE_LIBRARY_ARCHITECTURE).")
endif()

# Where the release's obs-plugins package puts OBS's own plug-ins, which OBS reads without any setting.
set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "Install prefix" FORCE)
set(VEXRA_INSTALL_BINDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/obs-plugins" CACHE STRING
  "Where the module is installed, below the prefix" FORCE)
set(VEXRA_INSTALL_DATADIR "share/obs/obs-plugins/vexra" CACHE STRING
  "Where the module's data is installed, below the prefix" FORCE)

set(_vexra_deb_version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(_vexra_deb_release "1~${VEXRA_DEB_SUITE}")
# A module of one Qt major in an OBS of the other cannot work: the package says which OBS it is for.
if(VEXRA_QT_MAJOR EQUAL 5)
  set(_vexra_deb_obs "obs-studio (>= 29~), obs-studio (<< 30~)")
else()
  set(_vexra_deb_obs "obs-studio (>= 30~), obs-studio (<< 33~)")
endif()

# Debian's documentation files: the copyright, and the changelog compressed as dpkg expects it.
# The date is the build's, or SOURCE_DATE_EPOCH's when set (CMake reads it), for a reproducible package.
string(TIMESTAMP _vexra_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VEXRA_DEB_VERSION "${_vexra_deb_version}-${_vexra_deb_release}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${CMAKE_BINARY_DIR}/deb/changelog.Debian" @ONLY)
execute_process(COMMAND gzip -9nf "${CMAKE_BINARY_DIR}/deb/changelog.Debian" RESULT_VARIABLE _vexra_gzip)
if(NOT _vexra_gzip EQUAL 0)
  message(FATAL_ERROR "Cannot compress the package's changelog.")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${CMAKE_BINARY_DIR}/deb/changelog.Debian.gz"
  DESTINATION "share/doc/vexra")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vexra")
set(CPACK_PACKAGE_VENDOR "VEXRA Pro")
set(CPACK_PACKAGE_CONTACT "VEXRA Pro <support@vexra.pro>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "alerts, chat and themes of the VEXRA Pro service for OBS Studio")
# The synopsis is the summary; these lines follow it as the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "This plug-in connects OBS Studio to the VEXRA Pro web service. It adds
alert, chat and label sources, a VEXRA menu, chat and event list docks, and a
theme store whose themes it installs as new scene collections.")
set(CPACK_PACKAGE_VERSION "${_vexra_deb_version}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${_vexra_deb_version}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${_vexra_deb_release}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VEXRA_WEB_ROOT}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_vexra_deb_obs}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_SOURCE_DIR}/dist")
include(CPack)

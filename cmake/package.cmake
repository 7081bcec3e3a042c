# A Debian package for one Debian release's own OBS Studio. scripts/package configures a build inside that
# release with VEXRA_DEB_SUITE, and scripts/lib/make-deb.sh packs what it installs with dpkg's own tools;
# every other build leaves this alone.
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

# Where the release's obs-plugins package puts OBS's own plug-ins, which OBS reads without any setting. The
# module's folder is named after the triplet, so the package can be Multi-Arch: same.
set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "Install prefix" FORCE)
set(VEXRA_INSTALL_BINDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/obs-plugins" CACHE STRING
  "Where the module is installed, below the prefix" FORCE)
set(VEXRA_INSTALL_DATADIR "share/obs/obs-plugins/vexra" CACHE STRING
  "Where the module's data is installed, below the prefix" FORCE)

# The Debian revision, then a suffix per release that sorts the way a user upgrades: Debian 12's below
# Debian 13's below unstable's, which carries none (1.6.0-1~deb12u1 < 1.6.0-1~deb13u1 < 1.6.0-1).
set(VEXRA_DEB_PACKAGE "obs-vexra")
set(_vexra_deb_revision 1)
if(VEXRA_DEB_SUITE STREQUAL "bookworm")
  set(_vexra_deb_suffix "~deb12u1")
  set(VEXRA_DEB_DISTRIBUTION "bookworm")
  set(VEXRA_DEB_RELEASE "Debian 12")
elseif(VEXRA_DEB_SUITE STREQUAL "trixie")
  set(_vexra_deb_suffix "~deb13u1")
  set(VEXRA_DEB_DISTRIBUTION "trixie")
  set(VEXRA_DEB_RELEASE "Debian 13")
else()
  set(_vexra_deb_suffix "")
  set(VEXRA_DEB_DISTRIBUTION "unstable")
  set(VEXRA_DEB_RELEASE "Debian unstable")
endif()
set(VEXRA_DEB_VERSION
  "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}-${_vexra_deb_revision}${_vexra_deb_suffix}")

# A module of one Qt major in an OBS of the other cannot work: the package says which OBS it is for.
if(VEXRA_QT_MAJOR EQUAL 5)
  set(VEXRA_DEB_OBS "obs-studio (>= 29~), obs-studio (<< 30~)")
else()
  set(VEXRA_DEB_OBS "obs-studio (>= 30~), obs-studio (<< 33~)")
endif()

# What dpkg-gencontrol reads, laid out as a source package's debian/ folder: the control file and the
# changelog, which names the version. The changelog's date is SOURCE_DATE_EPOCH's (string(TIMESTAMP) reads
# it), which scripts/package takes from the last commit, so the same commit gives the same bytes.
set(VEXRA_DEB_DIR "${CMAKE_BINARY_DIR}/debian-source/debian")
string(TIMESTAMP VEXRA_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${PROJECT_SOURCE_DIR}/packaging/control.in" "${VEXRA_DEB_DIR}/control" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${VEXRA_DEB_DIR}/changelog" @ONLY)

# Debian's documentation files: the copyright, and the changelog compressed as dpkg expects it (gzip -n
# leaves out the name and time, which would differ between builds).
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/deb-doc")
execute_process(COMMAND gzip -9nc "${VEXRA_DEB_DIR}/changelog"
  OUTPUT_FILE "${CMAKE_BINARY_DIR}/deb-doc/changelog.Debian.gz" RESULT_VARIABLE _vexra_gzip)
if(NOT _vexra_gzip EQUAL 0)
  message(FATAL_ERROR "Cannot compress the package's changelog.")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${CMAKE_BINARY_DIR}/deb-doc/changelog.Debian.gz"
  DESTINATION "share/doc/${VEXRA_DEB_PACKAGE}")

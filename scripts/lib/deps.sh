#!/usr/bin/env bash
# Installs the Debian packages the project needs, once: only what is missing is fetched.
# Sourced by scripts/run and scripts/test: it sets no shell options of its own.

vexra_packages=(
  cmake ninja-build g++ pkgconf file python3 util-linux
  libobs-dev obs-studio
  qt6-base-dev qt6-base-dev-tools qtbase5-dev qtbase5-dev-tools
  libcurl4-openssl-dev libzip-dev zipcmp zipmerge ziptool nlohmann-json3-dev
  libgtest-dev libx11-dev xvfb xauth x11-apps imagemagick
  libcpp-httplib-dev libssl-dev openssl ca-certificates
  g++-mingw-w64-x86-64 wine64
  libarchive-tools unzip curl time
)

vexra_install_packages() {
  local missing=()
  local package
  for package in "${vexra_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q "${missing[@]}"
}

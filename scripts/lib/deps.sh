#!/usr/bin/env bash
# Installs the Debian packages the project needs, once: only what is missing is fetched.
# Sourced by scripts/run and scripts/test: it sets no shell options of its own.

vexra_packages=(
  cmake ninja-build g++ pkgconf file python3 util-linux
  libobs-dev obs-studio
  qt6-base-dev qt6-base-dev-tools qtbase5-dev qtbase5-dev-tools
  qt6-webengine-dev qtwebengine5-dev libnss3-tools
  libcurl4-openssl-dev libzip-dev zipcmp zipmerge ziptool nlohmann-json3-dev
  libgtest-dev libx11-dev xvfb xauth x11-apps x11-utils imagemagick
  libcpp-httplib-dev libssl-dev openssl ca-certificates
  g++-mingw-w64-x86-64 wine64
  libarchive-tools unzip curl time gdb
  clang-14 libclang-rt-14-dev llvm-14
  mmdebstrap dpkg-dev lintian reprepro gnupg
)

vexra_install_packages() {
  vexra_install_missing "${vexra_packages[@]}"
}

# vexra_install_missing PACKAGE...: installs those of the given packages that are not installed yet.
# A name may carry an architecture ("libfoo1:amd64").
vexra_install_missing() {
  local -A installed=()
  local name arch status
  # One query for all of them: a long list stays fast.
  while read -r name arch status; do
    if [ "$status" = ii ]; then
      installed[$name]=1
      installed[$name:$arch]=1
    fi
  done < <(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Abbrev}\n' "$@" 2>/dev/null)
  local missing=()
  local package
  for package in "$@"; do
    [ -n "${installed[$package]:-}" ] || missing+=("$package")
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

#!/usr/bin/env bash
# Packs a package build (configured with VEXRA_DEB_SUITE, see cmake/package.cmake) into a .deb with dpkg's
# own tools, as debhelper would: the install rules' files in the package's folder with Debian's modes,
# stripped, the library dependencies from dpkg-shlibdeps, the control file from dpkg-gencontrol, md5sums,
# dpkg-deb.
# Run in the release the build is for, with SOURCE_DATE_EPOCH set: every file gets that time, so packing
# the same build twice gives the same bytes. Prints the package's path as its last line.
#
#   scripts/lib/make-deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
[ -n "${SOURCE_DATE_EPOCH:-}" ] || { echo "make-deb: SOURCE_DATE_EPOCH is not set" >&2; exit 2; }
source_dir="$build/debian-source"
[ -f "$source_dir/debian/control" ] || { echo "make-deb: $build is not configured with VEXRA_DEB_SUITE" >&2; exit 2; }
package=$(sed -n 's/^Package: //p' "$source_dir/debian/control")
root="$source_dir/debian/$package"

rm -rf "$root" "$source_dir/debian/files" "$source_dir/debian/$package.substvars"
DESTDIR="$root" cmake --install "$build" >/dev/null
mkdir "$root/DEBIAN"
# dh_fixperms: folders and files as Debian has them, whatever the umask; a loaded module is not run.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +

cd "$source_dir"
mapfile -t objects < <(find "debian/$package" -type f -name '*.so' | LC_ALL=C sort)
[ ${#objects[@]} -gt 0 ] || { echo "make-deb: the install rules installed no module" >&2; exit 1; }
# dh_strip's way with a shared object: its debugging data and the compiler's notes go.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "${objects[@]}"
dpkg-shlibdeps "-Tdebian/$package.substvars" "${objects[@]}"
dpkg-gencontrol "-p$package" "-Tdebian/$package.substvars" "-Pdebian/$package"
(cd "debian/$package" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "debian/$package/DEBIAN/"*
find "debian/$package" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

version=$(sed -n 's/^Version: //p' "debian/$package/DEBIAN/control")
architecture=$(sed -n 's/^Architecture: //p' "debian/$package/DEBIAN/control")
deb="$out/${package}_${version}_${architecture}.deb"
rm -f "$deb"
dpkg-deb --root-owner-group --build "debian/$package" "$deb" >/dev/null
echo "$deb"

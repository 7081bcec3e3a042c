#!/usr/bin/env bash
# Cross-compiles the platform layer's Windows side with mingw-w64 and runs its
# test program under Wine, in a throw-away Wine prefix below BUILD_DIR.
# Needs the Debian packages g++-mingw-w64-x86-64, wine64 and libobs-dev (for
# its logging declarations; installed by scripts/test). Exits with the test
# program's status.
#
#   scripts/lib/wine-tests.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
	echo "usage: $0 BUILD_DIR" >&2
	exit 2
fi

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
mkdir -p "$1"
build_dir="$(cd "$1" && pwd)/windows"
mkdir -p "$build_dir"

compiler=x86_64-w64-mingw32-g++-posix
command -v "$compiler" >/dev/null || compiler=x86_64-w64-mingw32-g++
wine=/usr/lib/wine/wine64
for tool in "$compiler" "$wine"; do
	if ! command -v "$tool" >/dev/null; then
		echo "wine-tests: $tool is missing (packages g++-mingw-w64-x86-64 and wine64)" >&2
		exit 2
	fi
done

echo "wine-tests: compiling with $compiler"
# Static runtime libraries: the program must not need any DLL that a fresh
# Wine prefix lacks.
# libobs's headers only declare the logging function, which the test program defines.
"$compiler" -std=c++17 -O1 -Wall -Wextra -Werror \
	-I"$source_dir/src" -I/usr/include/obs -DVEXRA_QT_MAJOR=6 \
	"$source_dir/src/platform/folder_removal.cpp" \
	"$source_dir/src/platform/instance_marker.cpp" \
	"$source_dir/src/platform/loaded_library.cpp" \
	"$source_dir/src/platform/new_name.cpp" \
	"$source_dir/src/platform/probes.cpp" \
	"$source_dir/src/platform/process_check.cpp" \
	"$source_dir/src/platform/qt_runtime.cpp" \
	"$source_dir/src/platform/temp_folder.cpp" \
	"$source_dir/tests/windows/platform_wine_test.cpp" \
	-static -static-libgcc -static-libstdc++ \
	-o "$build_dir/platform_wine_test.exe"
"$compiler" -std=c++17 -O1 -Wall -Wextra -Werror -shared \
	"$source_dir/tests/windows/qt_core_stand_in.cpp" \
	-static-libgcc -static-libstdc++ \
	-o "$build_dir/Qt5Core.dll"

export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installers, and no window: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine takes the Windows user name from USER: the test expects one with
# non-ASCII letters (and a blank), which Wine reads as UTF-8.
export LC_ALL=C.UTF-8
export USER="Jürgen Ærø名"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
stop_wineserver() {
	# Ends only the server of this throw-away prefix (and its processes).
	WINEPREFIX="$WINEPREFIX" "$wineserver" -k >/dev/null 2>&1 || true
}
trap stop_wineserver EXIT

echo "wine-tests: preparing the Wine prefix"
if ! timeout 300 "$wine" wineboot --init >"$build_dir/wineboot.log" 2>&1; then
	echo "wine-tests: wineboot failed or timed out; see $build_dir/wineboot.log" >&2
	exit 1
fi
timeout 120 "$wineserver" -w || true

echo "wine-tests: running"
status=0
timeout 300 "$wine" "$build_dir/platform_wine_test.exe" || status=$?
if [ "$status" -eq 124 ]; then
	echo "wine-tests: the test program timed out" >&2
fi
exit "$status"

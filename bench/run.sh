#!/usr/bin/env bash
# Times a theme installation with the plug-in's own code next to common tools on the same files.
#
#   bench/run.sh [--build DIR] [--size-mb N] [--entries N] [--sources N] [--archive ZIP ...]
#
# Makes a theme archive (default about 90 MB in 370 entries: incompressible media, JSON files and a
# data.json with 10,000 sources), serves it from the service double on 127.0.0.1, and measures:
#   download   the installer's worker from the double   vs  curl -o
#   extract    the plug-in's archive reader              vs  bsdtar -xf, unzip -o
#   import     the plug-in's own import of data.json (read, fill in, write), and the installer's whole
#              import step, in which the front-end also loads the new collection
# with the wall time and the peak resident memory of each (GNU time -v; for the installer's steps, the
# peak of the step inside the one process). Every --archive ZIP is extracted by all three as well.
# Needs: a build with tests (the double, its certificates), libarchive-tools, unzip, curl, time, xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# scripts/test's Qt 6 build when there is one, else a plain build/.
build=$root/build/qt6
[ -d "$build" ] || build=$root/build
size_mb=90
entries=370
sources=10000
archives=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath "$2"); shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --sources) sources=$2; shift 2 ;;
    --archive) archives+=("$(realpath "$2")"); shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

for tool in bsdtar unzip curl /usr/bin/time xvfb-run; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install libarchive-tools unzip curl time xvfb)" >&2; exit 2; }
done
ninja -C "$build" -j2 vexra_bench vexra-double vexra_test_certs >/dev/null
bench=$build/bench/vexra_bench
# The build's test certificates: where its configuration put them (scripts/test shares one folder
# between its builds), else in the build folder.
certs=$(sed -n 's/^VEXRA_TEST_CERT_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$certs" ] || certs=$build/certs

work=$(mktemp -d "${TMPDIR:-/tmp}/vexra-bench-XXXXXX")
double_pid=
cleanup() {
  [ -n "$double_pid" ] && kill "$double_pid" 2>/dev/null && wait "$double_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# timed NAME COMMAND...: runs COMMAND under GNU time, keeps its output in $work/NAME.out
timed() {
  local name=$1
  shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || {
    echo "$name failed:" >&2
    tail -n 20 "$work/$name.out" >&2
    exit 1
  }
}
seconds_of() { # the wall time GNU time measured, in seconds
  awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$work/$1.time"
}
peak_of() { # the peak resident memory GNU time measured, in MiB
  awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/$1.time"
}
phase() { # phase NAME FIELD from the installer's own report: seconds or peak MiB
  awk -v phase="$2" -v field="$3" '$1 == "phase" && $2 == phase {
    if (field == "s") printf "%.2f", $3; else printf "%.1f", $6 / 1024 }' "$work/$1.out"
}
row() { printf '%-34s %-32s %9s %12s %s\n' "$@"; }
baseline_of() { awk '$1 == "baseline" { printf "(process before: %.1f)", $2 / 1024 }' "$work/$1.out"; }

echo "Making the theme archive..."
"$bench" generate "$work/theme.pack" --size-mb "$size_mb" --entries "$entries" --sources "$sources"
archive_size=$(stat -c %s "$work/theme.pack")

"$build/tests/double/vexra-double" --cert "$certs/server.pem" --key "$certs/server.key" \
  --port-file "$work/port" --theme "Benchmark=$work/theme.pack" >"$work/double.out" 2>&1 &
double_pid=$!
for _ in $(seq 100); do grep -q '^theme "Benchmark" at ' "$work/double.out" 2>/dev/null && [ -s "$work/port" ] && break; sleep 0.1; done
url=$(sed -n 's/^theme "Benchmark" at //p' "$work/double.out")
[ -n "$url" ] || { cat "$work/double.out" >&2; exit 1; }

echo "Downloading with curl..."
timed curl curl -sS --fail --cacert "$certs/ca.pem" -o "$work/curl.pack" "$url"
cmp -s "$work/curl.pack" "$work/theme.pack" || { echo "curl fetched something else" >&2; exit 1; }

echo "Installing with the plug-in (download, extraction, import)..."
export QT_QPA_PLATFORM=offscreen
timed install "$root/scripts/lib/with-test-ca.sh" "$certs/bundle.pem" -- xvfb-run -a "$bench" install "$url"

extract_all() { # extract_all TAG ARCHIVE
  rm -rf "$work/out-"*
  mkdir -p "$work/out-vexra" "$work/out-bsdtar" "$work/out-unzip"
  timed "vexra-$1" "$bench" extract "$2" "$work/out-vexra"
  timed "bsdtar-$1" bsdtar -xf "$2" -C "$work/out-bsdtar"
  timed "unzip-$1" unzip -o -q "$2" -d "$work/out-unzip"
  diff -r "$work/out-vexra" "$work/out-unzip" >/dev/null || echo "warning: the plug-in's and unzip's trees differ for $2" >&2
}
echo "Extracting..."
extract_all theme "$work/theme.pack"

echo "Importing data.json..."
cp "$work/out-unzip/data.json" "$work/data.json"
timed import xvfb-run -a "$bench" import "$work/data.json"

echo
echo "Theme archive: $((archive_size / 1024 / 1024)) MiB, $entries entries, data.json with $sources sources"
row "step" "tool" "seconds" "peak MiB" ""
row "download" "plug-in installer worker" "$(phase install download s)" "$(phase install download m)" "$(baseline_of install)"
row "download" "curl -o" "$(seconds_of curl)" "$(peak_of curl)"
row "extract" "plug-in archive reader" "$(seconds_of vexra-theme)" "$(peak_of vexra-theme)" "$(baseline_of vexra-theme)"
row "extract" "bsdtar -xf" "$(seconds_of bsdtar-theme)" "$(peak_of bsdtar-theme)"
row "extract" "unzip -o" "$(seconds_of unzip-theme)" "$(peak_of unzip-theme)"
row "extract (inside the installation)" "plug-in installer worker" "$(phase install extract s)" "$(phase install extract m)"
row "import data.json ($sources sources)" "plug-in import functions" "$(phase import import s)" "$(phase import import m)" "$(baseline_of import)"
row "import step with front-end loading" "plug-in installer worker" "$(phase install import s)" "$(phase install import m)"
row "whole installation process" "plug-in in the test host" "$(seconds_of install)" "$(peak_of install)"
echo "(the plug-in's steps run inside a process with libobs and Qt; its resident size before the"
echo " installation was $(awk '$1 == "baseline" { printf "%.1f", $2 / 1024 }' "$work/install.out") MiB, which every step's peak includes;"
echo " the import step with front-end loading includes the test host creating every source of the collection)"

for zip in "${archives[@]}"; do
  extract_all extra "$zip"
  echo
  echo "Archive $zip"
  row "extract" "plug-in archive reader" "$(seconds_of vexra-extra)" "$(peak_of vexra-extra)" "$(baseline_of vexra-extra)"
  row "extract" "bsdtar -xf" "$(seconds_of bsdtar-extra)" "$(peak_of bsdtar-extra)"
  row "extract" "unzip -o" "$(seconds_of unzip-extra)" "$(peak_of unzip-extra)"
done

#!/usr/bin/env bash
# Times a theme installation with the plug-in's own code next to common tools on the same files.
#
#   bench/run.sh [--build DIR] [--runs N] [--size-mb N] [--entries N] [--sources N] [--archive ZIP ...]
#
# Makes a theme archive (default about 90 MB in 370 entries: incompressible media, JSON files and a
# data.json with 10,000 sources), serves it from the service double on 127.0.0.1, and measures:
#   download   the installer's worker from the double      vs  curl -o, trusting the same CAs as the plug-in
#              (and, for comparison, curl trusting the test CA alone)
#   extract    the plug-in's archive reader, timed inside   vs  bsdtar -xf, unzip -o
#              the process (the extraction alone)
#   UI thread  the longest gap of a timer on the user-interface thread while the installer dialog runs,
#              and the progress updates that reached it
#   import     the plug-in's own import of data.json (read, fill in, write), and the installer's whole
#              import step, in which the front-end also loads the new collection
# Each figure but the import's is the median of N runs (default 5; the tools take turns, so a drift of the
# machine's speed touches all of them alike), with the peak resident memory (GNU time -v; for the plug-in's
# steps, the growth of the peak inside the one process). Every --archive ZIP is extracted by all three as
# well; an archive the plug-in refuses (a link, a name some system cannot use) is reported, not timed.
# Needs: a build with tests (the double, its certificates), libarchive-tools, unzip, curl, time, xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# scripts/test's Qt 6 build when there is one, else a plain build/.
build=$root/build/qt6
[ -d "$build" ] || build=$root/build
runs=5
size_mb=90
entries=370
sources=10000
archives=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --sources) sources=$2; shift 2 ;;
    --archive)
      [ -f "$2" ] || { echo "no such archive: $2" >&2; exit 2; }
      archives+=("$(realpath "$2")")
      shift 2
      ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs needs a number of at least 1" >&2; exit 2; }

for tool in bsdtar unzip curl /usr/bin/time xvfb-run; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install libarchive-tools unzip curl time xvfb)" >&2; exit 2; }
done
source "$root/bench/build.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vexra-bench-XXXXXX")
double_pid=
cleanup() {
  [ -n "$double_pid" ] && kill "$double_pid" 2>/dev/null && wait "$double_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# timed NAME COMMAND...: runs COMMAND under GNU time, its output in $work/NAME.out, its wall time (taken
# here, to the microsecond) appended to $work/NAME.seconds and its peak memory to $work/NAME.peak.
# Returns the command's status; a failure leaves its last lines in $work/NAME.failure. A status up to
# $tolerated (default 0) is a success (unzip's 1 means warnings only).
timed() {
  local name=$1
  shift
  local begin end status=0
  # What an earlier run wrote is on the disk before this one starts.
  sync -f "$work"
  begin=$EPOCHREALTIME
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 || status=$?
  end=$EPOCHREALTIME
  if [ "$status" -gt "${tolerated:-0}" ]; then
    tail -n 5 "$work/$name.out" >"$work/$name.failure"
    return "$status"
  fi
  awk -v b="$begin" -v e="$end" 'BEGIN { printf "%.4f\n", e - b }' >>"$work/$name.seconds"
  awk -F': ' '/Maximum resident set size/ { printf "%.1f\n", $2 / 1024 }' "$work/$name.time" >>"$work/$name.peak"
}
# must_run NAME COMMAND...: timed, and the benchmark stops when it fails.
must_run() {
  local name=$1
  timed "$@" || {
    echo "$name failed:" >&2
    tail -n 20 "$work/$name.out" >&2
    exit 1
  }
}
median() { # median FILE: the median of the numbers in FILE, one a line ("-" when there are none)
  [ -s "$1" ] || { echo "-"; return; }
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2; print m }'
}
spread() { # spread FILE: min-max of the numbers in FILE
  [ -s "$1" ] || { echo "-"; return; }
  sort -g "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'
}
# collect NAME PATTERN FIELD...: from NAME.out, the value after the word FIELD on the line starting with
# PATTERN (for the unit "s", the value before it), appended to NAME.FIELD-of-PATTERN (the plug-in's own
# figures)
collect() {
  local name=$1 pattern=$2
  shift 2
  for field in "$@"; do
    awk -v p="$pattern" -v f="$field" 'index($0, p) == 1 {
      for (i = 1; i <= NF; i++) if ($i == f) { print (f == "s" ? $(i - 1) : $(i + 1)); break } }' \
      "$work/$name.out" >>"$work/$name.$field-$(tr ' ' _ <<<"$pattern")"
  done
}
fig() { # fig NAME PATTERN FIELD: the median of a collected figure
  median "$work/$1.$3-$(tr ' ' _ <<<"$2")"
}
fig_spread() { spread "$work/$1.$3-$(tr ' ' _ <<<"$2")"; }
mib() { awk -v k="$1" 'BEGIN { if (k == "-") print "-"; else printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2fx", a / b }'; }
row() { printf '%-34s %-34s %8s %13s %9s %s\n' "$@"; }

echo "Making the theme archive..."
"$bench" generate "$work/theme.pack" --size-mb "$size_mb" --entries "$entries" --sources "$sources"
archive_size=$(stat -c %s "$work/theme.pack")

"$build/tests/double/vexra-double" --cert "$certs/server.pem" --key "$certs/server.key" \
  --port-file "$work/port" --theme "Benchmark=$work/theme.pack" >"$work/double.out" 2>&1 &
double_pid=$!
for _ in $(seq 100); do grep -q '^theme "Benchmark" at ' "$work/double.out" 2>/dev/null && [ -s "$work/port" ] && break; sleep 0.1; done
url=$(sed -n 's/^theme "Benchmark" at //p' "$work/double.out")
[ -n "$url" ] || { cat "$work/double.out" >&2; exit 1; }

export QT_QPA_PLATFORM=offscreen
echo "Downloading and extracting with curl and the plug-in's installer ($runs runs each)..."
for run in $(seq "$runs"); do
  # curl reads the same CAs as the plug-in, whose libcurl reads the system's bundle, which with-test-ca.sh
  # makes bundle.pem (the system's CAs and the test CA): reading some 150 certificates is part of every
  # transfer. With the test CA alone curl skips that; it is timed too, to show what that costs.
  for trusted in bundle ca; do
    must_run "curl-$trusted" curl -sS --fail --cacert "$certs/$trusted.pem" -o "$work/curl.pack" "$url"
    cmp -s "$work/curl.pack" "$work/theme.pack" || { echo "curl fetched something else" >&2; exit 1; }
    rm -f "$work/curl.pack"
  done
  must_run steps "$root/scripts/lib/with-test-ca.sh" "$certs/bundle.pem" -- xvfb-run -a "$bench" install "$url" --no-import
  collect steps "phase download" s
  collect steps "phase extract" s growth
  collect steps "ui longest-gap-ms" download extract
  collect steps "ui" opening-ms
  collect steps "ui updates" download extract
done

echo "Installing with the plug-in (download, extraction, import)..."
must_run install "$root/scripts/lib/with-test-ca.sh" "$certs/bundle.pem" -- xvfb-run -a "$bench" install "$url"
collect install "phase import" s peak
collect install "ui longest-gap-ms" import

# extract_all TAG ARCHIVE: every extractor $runs times, in turns; the plug-in's time is its own figure
extract_all() {
  local tag=$1 zip=$2
  rm -f "$work/"*"-$tag".*
  for run in $(seq "$runs"); do
    # bsdtar's own start (loading its libraries) on an archive without entries, to set against the
    # plug-in's figure, which is taken inside its process
    rm -rf "$work/out-start"
    mkdir -p "$work/out-start"
    timed "bsdtar-start-$tag" bsdtar -xf "$work/empty.zip" -C "$work/out-start" || true
    for tool in vexra bsdtar unzip; do
      # What failed once fails again: its first failure is the figure.
      [ -e "$work/$tool-$tag.failure" ] && continue
      rm -rf "$work/out-$tool"
      mkdir -p "$work/out-$tool"
      case $tool in
        vexra) timed "vexra-$tag" "$bench" extract "$zip" "$work/out-vexra" && collect "vexra-$tag" "phase extract" s growth ;;
        bsdtar) timed "bsdtar-$tag" bsdtar -xf "$zip" -C "$work/out-bsdtar" ;;
        unzip) tolerated=1 timed "unzip-$tag" unzip -o -q "$zip" -d "$work/out-unzip" ;;
      esac || true
    done
  done
  if [ ! -e "$work/vexra-$tag.failure" ] && [ ! -e "$work/unzip-$tag.failure" ] &&
    ! diff -r "$work/out-vexra" "$work/out-unzip" >/dev/null; then
    echo "warning: the plug-in's and unzip's trees differ for $zip" >&2
  fi
  rm -rf "$work/out-"*
}
# bsdtar's time on the archive less its start on an empty one: its extraction alone, as the plug-in's is
bsdtar_work() {
  awk -v a="$(median "$work/bsdtar-$1.seconds")" -v b="$(median "$work/bsdtar-start-$1.seconds")" \
    'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%.4f", a - b }'
}
# extract_rows TAG: the three extractors' rows, each against bsdtar
extract_rows() {
  local tag=$1 reference
  reference=$(median "$work/bsdtar-$tag.seconds")
  if [ -e "$work/vexra-$tag.failure" ]; then
    # The reader's refusal (a link, a name some system cannot use, a damaged entry), else its last words.
    local why
    why=$(sed -n 's/^refused //p' "$work/vexra-$tag.failure" | head -n 1)
    [ -n "$why" ] || why=$(tail -n 1 "$work/vexra-$tag.failure")
    row "extract" "plug-in archive reader" "refused:" "" "" "$why"
  else
    row "extract" "plug-in archive reader (in process)" "$(fig "vexra-$tag" "phase extract" s)" \
      "$(fig_spread "vexra-$tag" "phase extract" s)" "+$(mib "$(fig "vexra-$tag" "phase extract" growth)")" \
      "$(ratio "$(fig "vexra-$tag" "phase extract" s)" "$reference") of bsdtar, $(ratio "$(fig "vexra-$tag" "phase extract" s)" "$(bsdtar_work "$tag")") of its extraction alone"
  fi
  for tool in bsdtar unzip; do
    if [ -e "$work/$tool-$tag.failure" ]; then
      row "extract" "$tool (whole process)" "failed:" "" "" "$(tail -n 1 "$work/$tool-$tag.failure")"
    else
      row "extract" "$tool (whole process)" "$(median "$work/$tool-$tag.seconds")" \
        "$(spread "$work/$tool-$tag.seconds")" "$(median "$work/$tool-$tag.peak")" \
        "$(ratio "$(median "$work/$tool-$tag.seconds")" "$reference") of bsdtar"
    fi
  done
  row "extract" "bsdtar on an empty archive (start)" "$(median "$work/bsdtar-start-$tag.seconds")" \
    "$(spread "$work/bsdtar-start-$tag.seconds")" "" "its extraction alone: $(bsdtar_work "$tag") s"
}

{ printf 'PK\005\006'; head -c 18 /dev/zero; } >"$work/empty.zip"
echo "Extracting ($runs runs each)..."
extract_all theme "$work/theme.pack"
[ -e "$work/vexra-theme.failure" ] && { cat "$work/vexra-theme.failure" >&2; exit 1; }

echo "Importing data.json..."
unzip -o -q "$work/theme.pack" data.json -d "$work"
must_run import xvfb-run -a "$bench" import "$work/data.json"
collect import "phase import" s peak
collect import baseline baseline

curl_s=$(median "$work/curl-bundle.seconds")
curl_ca_s=$(median "$work/curl-ca.seconds")
download_s=$(fig steps "phase download" s)
extract_s=$(fig vexra-theme "phase extract" s)
bsdtar_s=$(median "$work/bsdtar-theme.seconds")
bsdtar_work_s=$(bsdtar_work theme)
growth_kib=$(fig vexra-theme "phase extract" growth)
worker_growth_kib=$(fig steps "phase extract" growth)
stall_ms=$(awk -v a="$(fig steps "ui longest-gap-ms" download)" -v b="$(fig steps "ui longest-gap-ms" extract)" \
  'BEGIN { print (a > b ? a : b) }')

echo
echo "Theme archive: $((archive_size / 1024 / 1024)) MiB, $entries entries, data.json with $sources sources;" \
  "medians of $runs runs on $(nproc) processors, $(date -u '+%Y-%m-%d %H:%M UTC')"
row "step" "tool" "seconds" "(min-max)" "peak MiB" ""
row "download" "plug-in installer worker" "$download_s" "$(fig_spread steps "phase download" s)" "" \
  "$(ratio "$download_s" "$curl_s") of curl"
row "download" "curl -o (whole process)" "$curl_s" "$(spread "$work/curl-bundle.seconds")" \
  "$(median "$work/curl-bundle.peak")" "the same CAs as the plug-in"
row "download" "curl -o, the test CA alone" "$curl_ca_s" "$(spread "$work/curl-ca.seconds")" \
  "$(median "$work/curl-ca.peak")" "with all the CAs curl takes $(ratio "$curl_s" "$curl_ca_s")"
extract_rows theme
row "extract (inside the installation)" "plug-in installer worker" "$(fig steps "phase extract" s)" \
  "$(fig_spread steps "phase extract" s)" "+$(mib "$worker_growth_kib")"
row "import data.json ($sources sources)" "plug-in import functions" "$(fig import "phase import" s)" "" \
  "$(mib "$(fig import "phase import" peak)")" "(process before: $(mib "$(fig import baseline baseline)"))"
row "import step with front-end loading" "plug-in installer worker" "$(fig install "phase import" s)" "" \
  "$(mib "$(fig install "phase import" peak)")"
echo
echo "User-interface thread during the installation (a timer every 5 ms; its longest gap, median of $runs):"
echo "  opening the dialog (its construction): $(fig steps ui opening-ms) ms; then while the worker runs:"
echo "  download: $(fig steps "ui longest-gap-ms" download) ms, extraction: $(fig steps "ui longest-gap-ms" extract) ms;" \
  "import with the front-end loading the collection (one run): $(fig install "ui longest-gap-ms" import) ms"
echo "  progress updates received: download $(fig steps "ui updates" download), extraction $(fig steps "ui updates" extract)" \
  "(download $(fig_spread steps "ui updates" download), extraction $(fig_spread steps "ui updates" extract))"
echo
echo "Goals:"
goal() { # goal TEXT VALUE LIMIT
  awk -v t="$1" -v v="$2" -v l="$3" 'BEGIN { if (v == "-") print "  " t ": no figure"; else printf "  %-52s %-10s %s\n", t ":", v, (v + 0 <= l + 0 ? "met" : "not met") }'
}
goal "extraction <= 1.0x bsdtar -xf (whole process)" "$(ratio "$extract_s" "$bsdtar_s" | tr -d x)" 1.0
goal "extraction <= 1.0x bsdtar -xf (less its start)" "$(ratio "$extract_s" "$bsdtar_work_s" | tr -d x)" 1.0
goal "download <= 1.1x curl -o" "$(ratio "$download_s" "$curl_s" | tr -d x)" 1.1
goal "peak memory growth while extracting <= 8 MiB" "$(mib "$growth_kib")" 8
goal "  (inside the installer's worker)" "$(mib "$worker_growth_kib")" 8
goal "longest UI-thread gap (download, extraction) < 50 ms" "$stall_ms" 49.999
goal "  (opening the dialog)" "$(fig steps ui opening-ms)" 49.999
echo "(the plug-in's extraction and download are timed inside its process, the tools as whole processes;"
echo " the import step with front-end loading includes the test host creating every source of the collection,"
echo " which a real OBS does on its user-interface thread as well)"

for zip in "${archives[@]}"; do
  echo
  echo "Extracting $zip ($runs runs each)..."
  extract_all extra "$zip"
  echo "Archive $zip"
  row "step" "tool" "seconds" "(min-max)" "peak MiB" ""
  extract_rows extra
done

#!/usr/bin/env bash
# What a dropped connection costs a theme installation: the same archive installed once over a clean
# connection and once over one the service double cuts several times, each through the installer
# dialog and its worker.
#
#   bench/resume.sh [--build DIR] [--runs 3] [--size-mb 90] [--cuts 3]
#
# The cuts fall at equal steps through the archive (each resumed answer is cut after the same number of
# bytes). Prints, as medians of the runs: the bytes the double sent for the broken installation (goal: at
# most the archive plus 3 MiB) and its download time above the clean one's, less the waits before the
# retries (goal: under 1 s). Needs a build with tests (scripts/test makes build/qt6) and xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/qt6
[ -d "$build" ] || build=$root/build
runs=3
size_mb=90
cuts=3
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    --cuts) cuts=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ && $cuts =~ ^[1-9][0-9]*$ && $size_mb =~ ^[1-9][0-9]*$ ]] ||
  { echo "--runs, --cuts and --size-mb take numbers of at least 1" >&2; exit 2; }
command -v xvfb-run >/dev/null || { echo "missing xvfb-run (apt-get install xvfb)" >&2; exit 2; }
source "$root/bench/build.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vexra-resume-XXXXXX")
double_pid=
stop_double() {
  if [ -n "$double_pid" ]; then
    kill "$double_pid" 2>/dev/null || true
    wait "$double_pid" 2>/dev/null || true
    double_pid=
  fi
}
trap 'stop_double; rm -rf "$work"' EXIT

echo "Making a theme archive of $size_mb MB..."
"$bench" generate "$work/theme.pack" --size-mb "$size_mb" --entries 370 --sources 100 >/dev/null
size=$(stat -c %s "$work/theme.pack")
piece=$((size / (cuts + 1)))
plans=$(for _ in $(seq "$cuts"); do printf 'cut:%s,' "$piece"; done)ok

# install NAME URL: one installation; its output in $work/NAME.out.
install() {
  QT_QPA_PLATFORM=offscreen "$root/scripts/lib/with-test-ca.sh" "$certs/bundle.pem" -- \
    xvfb-run -a "$bench" install "$2" >"$work/$1.out" 2>&1 ||
    { echo "the installation ($1) failed:" >&2; tail -n 20 "$work/$1.out" >&2; exit 1; }
}
value() { awk -v p="$2" -v f="$3" 'index($0, p) == 1 { for (i = 1; i <= NF; i++) if ($i == f) print $(i + 1) }' "$work/$1.out"; }
seconds() { awk -v p="$2" 'index($0, p) == 1 { for (i = 1; i <= NF; i++) if ($i == "s") print $(i - 1) }' "$work/$1.out"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2; print m }'; }

: >"$work/bytes"
: >"$work/overhead"
: >"$work/clean"
: >"$work/broken"
for run in $(seq "$runs"); do
  # A double of its own for each run: the plans start over and its byte count covers this run alone.
  "$build/tests/double/vexra-double" --cert "$certs/server.pem" --key "$certs/server.key" \
    --port-file "$work/port.$run" --theme "Clean=$work/theme.pack" --theme "Broken=$work/theme.pack" \
    --faults "Broken=$plans" >"$work/double.$run" 2>&1 &
  double_pid=$!
  for _ in $(seq 600); do [ -s "$work/port.$run" ] && break; sleep 0.1; done
  clean_url=$(sed -n 's/^theme "Clean" at //p' "$work/double.$run")
  broken_url=$(sed -n 's/^theme "Broken" at //p' "$work/double.$run" | sed 's/ (with planned faults)$//')
  [ -n "$clean_url" ] && [ -n "$broken_url" ] || { cat "$work/double.$run" >&2; exit 1; }

  install clean "$clean_url"
  install broken "$broken_url"
  stop_double
  sent=$(sed -n 's/^file bytes sent: //p' "$work/double.$run")
  retries=$(value broken "download retries" retries)
  waited=$(value broken "download retries" waited)
  [ "$retries" = "$cuts" ] || { echo "expected $cuts retries, the installation made $retries" >&2; exit 1; }
  clean_s=$(seconds clean "phase download")
  broken_s=$(seconds broken "phase download")
  # The clean installation took the archive once; the rest is the broken one's.
  echo $((sent - 2 * size)) >>"$work/bytes"
  echo "$clean_s" >>"$work/clean"
  echo "$broken_s" >>"$work/broken"
  awk -v b="$broken_s" -v c="$clean_s" -v w="$waited" 'BEGIN { printf "%.3f\n", b - c - w }' >>"$work/overhead"
  echo "run $run: clean download $clean_s s; cut $cuts times: $broken_s s, $retries retries waiting $waited s; the double sent $((sent - size)) bytes for the broken one"
done

broken_bytes=$(median <"$work/bytes")
overhead=$(median <"$work/overhead")
echo
echo "Theme archive: $size bytes; connection cut $cuts times, every $piece bytes; medians of $runs runs on $(nproc) processors, $(date -u '+%Y-%m-%d %H:%M') UTC"
printf '  download over a clean connection:        %8.3f s\n' "$(median <"$work/clean")"
printf '  download cut %d times (waits included):   %8.3f s\n' "$cuts" "$(median <"$work/broken")"
printf '  bytes sent for the broken download:     %10d (%+d over the archive)\n' "$((size + broken_bytes))" "$broken_bytes"
echo
echo "Goals:"
awk -v b="$broken_bytes" 'BEGIN { printf "  bytes sent <= archive + 3 MiB:            %+d bytes  %s\n", b, (b <= 3 * 1048576 ? "met" : "NOT met") }'
awk -v o="$overhead" 'BEGIN { printf "  time above the clean run, less waits < 1 s: %.3f s   %s\n", o, (o < 1 ? "met" : "NOT met") }'

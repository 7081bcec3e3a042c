#!/usr/bin/env bash
# What a page of the plug-in's own page engine costs, side by side in one run.
#
#   bench/pages.sh [--build DIR] [--seconds N] [--pages N]
#
# In the test host (real libobs on a 1920 x 1080 canvas, no obs-browser, the plug-in's page source in the
# program), with figures taken from outside through /proc (CPU time and proportional memory of the whole
# process tree, the engine's helper processes included):
#   animated   a 1920 x 1080 page animating at 60 fps in a 30 fps and in a 60 fps OBS: frames the page
#              delivered per second against OBS's own rate, and the CPU the page adds to an idle OBS,
#              against the same page in a plain Qt WebEngine window (nothing but the view)
#   unchanging a page that never changes: its CPU once loaded
#   memory     the tree's memory with no page, one page, and each further page
#   first      time from a source's making to its first frame
# and whether each goal is met. The pages run as the tests' unprivileged user when run as root (the
# engine's sandbox stays on), through tests/support/as-test-user.sh.
# Needs: a build with the page engine (VEXRA_PAGE_ENGINE), xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/qt6
[ -d "$build" ] || build=$root/build
seconds=20
pages=4
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath "$2"); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --pages) pages=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "--seconds needs a number of at least 1" >&2; exit 2; }
[[ $pages =~ ^[2-9]$ ]] || { echo "--pages needs a number from 2 to 9" >&2; exit 2; }
command -v xvfb-run >/dev/null || { echo "missing xvfb-run (apt-get install xvfb)" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] || { echo "no build in $build (give --build DIR)" >&2; exit 2; }
echo "Building the benchmark in $build..."
if ! built=$(ninja -C "$build" -j2 vexra vexra_page_bench 2>&1); then
  printf '%s\n' "$built" | tail -n 30 >&2
  exit 1
fi
bench=$build/bench/vexra_page_bench
tick=$(getconf CLK_TCK)
work=$(mktemp -d "${TMPDIR:-/tmp}/vexra-page-bench-XXXXXX")
# Kept with the programs' own output when a run fails.
trap '[ "$?" -eq 0 ] && rm -rf "$work" || echo "the runs'"'"' output: $work" >&2' EXIT

page_url() {
  printf 'data:text/html;base64,%s' "$(printf '%s' "$1" | base64 -w0)"
}
# The whole page repaints every frame: its colour turns and a box crosses it.
animated=$(page_url '<!doctype html><html><body style="margin:0"><div id="b" style="position:absolute;width:200px;height:200px;background:rgba(255,0,0,.8)"></div><script>var b=document.getElementById("b");function f(t){b.style.transform="translate("+(t/2%1720)+"px,"+(t/5%880)+"px)";document.body.style.background="hsl("+(t/10%360)+",60%,50%)";requestAnimationFrame(f);}requestAnimationFrame(f);</script></body></html>')
unchanging=$(page_url '<!doctype html><html><body style="margin:0;font:64px sans-serif;color:white">VEXRA label 1234</body></html>')

# tree PID: PID and every process below it.
tree() {
  ps -e -o pid=,ppid= | awk -v top="$1" '
    { parent[$1] = $2; pids[NR] = $1 }
    END {
      keep[top] = 1; print top
      do { more = 0; for (i in pids) { p = pids[i]; if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; print p; more = 1 } } } while (more)
    }'
}
# cpu_ticks PID...: user and system time of the processes, in clock ticks.
cpu_ticks() {
  local total=0 pid rest fields
  for pid in "$@"; do
    rest=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    [ -n "$rest" ] || continue
    rest=${rest##*) }
    read -r -a fields <<<"$rest"
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}
# drawing_ticks PID: the CPU time of OBS's drawing in the process: its graphics thread and, on a machine
# without a graphics card, Mesa's software renderer's threads (llvmpipe), which draw OBS's canvas there.
drawing_ticks() {
  local total=0 stat rest fields
  for stat in /proc/"$1"/task/*/stat; do
    rest=$(cat "$stat" 2>/dev/null) || continue
    case $rest in
      *"(llvmpipe"* | *"(libobs: graphic"*) ;;
      *) continue ;;
    esac
    rest=${rest##*) }
    read -r -a fields <<<"$rest"
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}
# pss_kib PID...: proportional set size of the processes (shared pages split between them).
pss_kib() {
  local total=0 pid value
  for pid in "$@"; do
    value=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

# run NAME ARGS...: runs the benchmark program; at each mark it prints, records "NAME MARK SECONDS TICKS
# PSS_KIB DRAWING_TICKS" in $work/marks; its other output goes to $work/NAME.out.
run() {
  local name=$1
  shift
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" env QT_QPA_PLATFORM=offscreen \
    "$root/tests/support/as-test-user.sh" "$bench" "$@" 2>"$work/$name.err" |
    while read -r kind what pid; do
      if [ "$kind" = mark ]; then
        mapfile -t pids < <(tree "$pid")
        echo "$name $what $(date +%s.%N) $(cpu_ticks "${pids[@]}") $(pss_kib "${pids[@]}") $(drawing_ticks "$pid")" >>"$work/marks"
      else
        echo "$kind $what $pid" >>"$work/$name.out"
      fi
    done
}
# at NAME MARK FIELD: a recorded figure (3 time, 4 ticks, 5 PSS, 6 drawing ticks).
at() {
  awk -v n="$1" -v m="$2" -v f="$3" '$1 == n && $2 == m {print $f}' "$work/marks"
}
# core NAME FROM TO [FIELD]: CPU in percent of one core between two marks (FIELD 6: OBS's drawing alone).
core() {
  local field=${4:-4}
  awk -v t0="$(at "$1" "$2" 3)" -v t1="$(at "$1" "$3" 3)" -v c0="$(at "$1" "$2" "$field")" \
    -v c1="$(at "$1" "$3" "$field")" -v hz="$tick" 'BEGIN {printf "%.1f", (c1 - c0) / hz / (t1 - t0) * 100}'
}
# engine NAME FROM TO: CPU without OBS's drawing.
engine() {
  awk -v a="$(core "$1" "$2" "$3")" -v b="$(core "$1" "$2" "$3" 6)" 'BEGIN {printf "%.1f", a - b}'
}
# added NAME FROM TO IDLE_FROM IDLE_TO [engine]: what a page adds to OBS's idle CPU.
added() {
  local figure=${6:-core}
  awk -v a="$($figure "$1" "$2" "$3")" -v b="$($figure "$1" "$4" "$5")" 'BEGIN {printf "%.1f", a - b}'
}
goal() { # goal TEXT CONDITION(awk)
  if awk "BEGIN {exit !($2)}"; then echo "  met:    $1"; else echo "  missed: $1"; fi
}

echo "Running: animated page in a 30 fps and a 60 fps OBS, in a plain window, then $pages unchanging pages ($seconds s each)..."
run obs30 obs 30 "$seconds" "$animated"
run obs60 obs 60 "$seconds" "$animated"
run window window "$seconds" "$animated"
run pages pages "$pages" "$seconds" "$unchanging"

frames() { # frames NAME: the page's frames per second, from the plug-in's own line
  sed -n 's/.*new frames in [0-9.]* s (\([0-9.]*\) per second).*/\1/p' "$work/$1.out" | head -n 1
}
first_ms() {
  sed -n 's/.*the first \([0-9]*\) ms after.*/\1/p' "$work/$1.out"
}
obs_fps() {
  sed -n 's/^obs \([0-9.]*\) fps.*/\1/p' "$work/$1.out"
}

cores=$(nproc)
echo
echo "Page engine: Qt $(sed -n 's/^Qt\([56]\)_DIR:.*/\1/p' "$build/CMakeCache.txt" | head -n 1), $cores processors, $(date -u '+%Y-%m-%d %H:%M UTC'); CPU in % of one core over $seconds s"
window=$(core window start end)
echo "OBS's drawing: its graphics thread and, without a graphics card, Mesa's software renderer (llvmpipe)"
printf '%-28s %8s %9s %12s %12s %12s\n' "" "OBS fps" "page fps" "added CPU" "of it OBS's" "plain window"
printf '%-28s %8s %9s %12s %12s %12s\n' "" "" "" "" "drawing" "(same page)"
for fps in 30 60; do
  n=obs$fps
  total=$(added "$n" start end idle idle-end)
  page=$(added "$n" start end idle idle-end engine)
  drawing=$(awk -v a="$total" -v b="$page" 'BEGIN {printf "%.1f", a - b}')
  printf '%-28s %8s %9s %11s%% %11s%% %11s%%\n' "animated page, $fps fps OBS" "$(obs_fps "$n")" "$(frames "$n")" "$total" "$drawing" "$window"
  eval "added_$fps=$page"
done
echo "plain window: the engine drew the page $(sed -n 's/^window \([0-9.]*\) fps$/\1/p' "$work/window.out") times a second"
unchanging_total=$(added pages loaded-1 steady-1 loaded-0 steady-0)
unchanging_cpu=$(added pages loaded-1 steady-1 loaded-0 steady-0 engine)
echo "unchanging page: ${unchanging_total}% of a core added, ${unchanging_cpu}% without OBS's drawing (idle OBS $(core pages loaded-0 steady-0)%)"
first=$(first_ms pages | sort -n | tail -n 1)
echo "first frame after the source was made: $(first_ms pages | tr '\n' ' ')ms (animated: $(first_ms obs30) ms, $(first_ms obs60) ms)"
mib() { awk -v k="$1" 'BEGIN {printf "%.0f", k / 1024}'; }
echo "memory (PSS of OBS and the engine's processes, unchanging pages): none $(mib "$(at pages steady-0 5)") MiB"
for k in $(seq 1 "$pages"); do
  echo "  with $k: $(mib "$(at pages "steady-$k" 5)") MiB"
done
first_page=$(( $(at pages steady-1 5) - $(at pages steady-0 5) ))
# Each further page on average: the proportional figures of one move as the others share its pages.
further=$(( ($(at pages "steady-$pages" 5) - $(at pages steady-1 5)) / (pages - 1) ))
echo "  first page +$(mib "$first_page") MiB, each further page +$(mib "$further") MiB"
echo
echo "Goals:"
for fps in 30 60; do
  goal "frames at $fps fps OBS >= 0.95 x OBS's rate ($(frames "obs$fps") of $(obs_fps "obs$fps"))" "$(frames "obs$fps") >= 0.95 * $(obs_fps "obs$fps")"
  eval "added=\$added_$fps"
  goal "added CPU at $fps fps, OBS's drawing aside, <= 1.3 x the plain window's (${added}% against ${window}%)" "$added <= 1.3 * $window"
done
goal "an unchanging page, OBS's drawing aside, < 1% of a core (${unchanging_cpu}%)" "$unchanging_cpu < 1"
goal "first frame < 1 s (at most ${first} ms)" "$first < 1000"
goal "each further page <= 60 MB ($(mib "$further") MiB)" "$further <= 60 * 1000 * 1000 / 1024"

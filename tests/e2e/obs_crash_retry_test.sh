#!/usr/bin/env bash
# The real-OBS tests' harness (scripts/lib/isolated-obs.sh) with a stand-in for OBS's program that crashes as
# told (tests/crashing-obs): it reads the crashing thread from the core and
#   a crash of OBS's own as it exits (no frame of the plug-in): OBS starts once more, says so, and that start's
#     exit is the start's (its status, its log)
#   the same crash twice: it starts once more only, and the start fails
#   a crash in the plug-in's code as it exits: no start once more, the start fails at once
#   a crash before OBS is asked to stop: no start once more, the start fails at once
# Usage: obs_crash_retry_test.sh SOURCE_DIR CRASHING_OBS CRASHING_PLUGIN. Skipped (77) where no core can be
# read: without gdb, or where the system does not write cores to files named "core".
set -uo pipefail
source_dir=$1
export VEXRA_OBS_BINARY=$2
plugin=$3
source "$source_dir/scripts/lib/isolated-obs.sh"

command -v gdb >/dev/null || { echo "skipped: no gdb"; exit 77; }
pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null)
case "$pattern" in
  core*) ;;
  *) echo "skipped: the system writes cores to '$pattern', not to files named core"; exit 77 ;;
esac

vexra_test_workspace vexra-crash-retry
work=$VEXRA_WORK
# The stand-in draws nothing: any display name does.
VEXRA_DISPLAY=:0

# attempt NAME ENDINGS: one run of the harness in a home of its own, the stand-in ending its starts so.
attempt() {
  local name=$1
  home="$work/$name"
  mkdir -p "$home"
  vexra_obs_prepare "$home" "$plugin" "$source_dir/data" /nonexistent/obs-browser.so "" ||
    { echo "FAILED: cannot prepare the home of $name"; return 1; }
  VEXRA_TEST_ENDINGS=$2 vexra_obs_run "$home" "$work" "$name" "" >"$work/harness-$name.out" 2>&1
  sed 's/^/    /' "$work/harness-$name.out" | grep -E '^    --- ' | head -n 8
  out="$work/harness-$name.out"
}
starts() { cat "$home/.config/obs-studio/starts" 2>/dev/null || echo 0; }
status() { cat "$work/status-$1"; }
said() { grep -qF -- "$1" "$out"; }
cores_left() { ls "$home"/core* >/dev/null 2>&1; }

echo "--- a crash of OBS's own as it exits"
attempt obs "obs,clean"
check "the crashing thread is read as OBS's own" "said '--- the crashing thread'\\''s code: obs'"
check "OBS starts once more and the output says why" \
  "[ \$(starts) = 2 ] && said 'crashed as it exited (status 139) with no frame of the plug-in' && said 'it starts once more'"
check "that start's exit is the start's: status 0, its log beside the start's own" \
  "[ \$(status obs) = 0 ] && grep -qF 'Number of memory leaks: 0' \"\$(vexra_obs_exit_log '$work' obs)\" &&
   [ \"\$(vexra_obs_exit_log '$work' obs)\" = '$work/obs-obs.exit.log' ] && grep -qF '[vexra-probe] done.' '$work/obs-obs.log'"
check "the output says how it ended" "said '--- obs start, once more: OBS exited with status 0'"
check "no core is left" "! cores_left"

echo "--- the same crash twice"
attempt twice "obs,obs,clean"
check "OBS starts once more only" "[ \$(starts) = 2 ]"
check "and the start fails with the second crash's status" "[ \$(status twice) = 139 ] && said 'OBS crashed again'"

echo "--- a crash in the plug-in's code as it exits"
attempt plugin "plug-in,clean"
check "the crashing thread is read as the plug-in's" "said \"--- the crashing thread's code: ours \" && said 'vexra.so'"
check "OBS is not started again, and the output says so" \
  "[ \$(starts) = 1 ] && said 'OBS crashed as it exited (status 139, crashing thread: ours ' && said 'it is not started again'"
check "the start fails at once" "[ \$(status plugin) = 139 ] && [ ! -e '$work/obs-plugin.exit.log' ]"

echo "--- a crash before OBS is asked to stop"
attempt running "running,clean"
check "OBS is not started again, and the output says so" \
  "[ \$(starts) = 1 ] && said 'OBS crashed before it was asked to stop' && said 'it is not started again'"
check "the start fails at once" "[ \$(status running) = 139 ]"

if [ $VEXRA_FAILURES -ne 0 ]; then
  for name in obs twice plugin running; do
    echo "--- what the harness said for $name"
    cat "$work/harness-$name.out" 2>/dev/null | head -n 60
  done
fi
exit $VEXRA_FAILURES

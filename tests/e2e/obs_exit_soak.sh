#!/usr/bin/env bash
# Exit safety of the plug-in's page engine: starts and stops a real OBS Studio COUNT times in a row with no
# obs-browser, the demo collection's three sources drawing pages and both docks shown (the chat dock's page
# loaded, the alert page drawn in the preview before each stop), and counts the exits that were clean: status
# 0, the plug-in gone before OBS counted its leaks, none left. A crash prints where it crashed (from its core).
# A figure, not a test of the suite (obs_pages_test.sh runs a few exits there).
# Usage: obs_exit_soak.sh SOURCE_DIR BUILD_DIR CERT_DIR [COUNT] (COUNT 100; run under
# scripts/lib/with-test-ca.sh, in a Debian root through scripts/lib/in-root.sh --ca-bundle)
set -uo pipefail
source_dir=$1
build_dir=$2
certs=$3
count=${4:-100}
source "$source_dir/scripts/lib/isolated-obs.sh"

vexra_test_workspace vexra-obs-soak
work=$VEXRA_WORK
home=$VEXRA_HOME
chmod 755 "$work"
obs_line=$("${VEXRA_OBS_BINARY:-obs}" --version 2>/dev/null | head -n 1)
vexra_double_start "$build_dir/tests/double/vexra-double" "$certs" "$work" ||
  { echo "FAILED: the service double did not start"; exit 1; }
vexra_obs_prepare_pages "$home" "$build_dir/vexra.so" "$source_dir" "$build_dir" "$certs" \
  "{\"sandbox\":true,\"sandbox_url\":\"localhost:$VEXRA_DOUBLE_PORT\",\"privacypolicy\":true}" ||
  { echo "FAILED: cannot prepare OBS's settings"; exit 1; }
vexra_start_xvfb || { echo "no virtual screen"; exit 1; }

steps="show-dock vexra::chat; show-dock vexra::eventlist; dock-page vexra::chat Chat; pixel 100 100 32,128,255,255 VEXRA Alerts"
clean=0 crashed=0 unclean=0 undrawn=0
started=$SECONDS
for n in $(seq "$count"); do
  vexra_obs_run "$home" "$work" soak "$steps"
  log="$work/obs-soak.log"
  status=$(cat "$work/status-soak")
  grep -qE "\\[vexra-probe\\] pixel \\(100,100\\) of 'VEXRA Alerts': .* as expected\$" "$log" || undrawn=$((undrawn + 1))
  if [ "$status" = 0 ] && ! sed -n '/Number of memory leaks/,$p' "$log" | grep -qF '[VEXRA Pro]' &&
     grep -qE '^[0-9:.]+: Number of memory leaks: 0$' "$log"; then
    clean=$((clean + 1))
  elif [ "$status" -gt 128 ] && [ "$status" -ne 137 ]; then
    crashed=$((crashed + 1))
    echo "start $n: OBS ended on signal $((status - 128))"
    cp "$log" "$work/crash-$n.log"
    tail -n 30 "$work/obs-soak.out"
  else
    unclean=$((unclean + 1))
    echo "start $n: exit status $status, or the plug-in outlived the leak count, or objects were left"
    grep -E 'leaks|VEXRA' "$log" | tail -n 5
  fi
  [ $((n % 10)) -eq 0 ] && echo "after $n starts: $clean clean, $crashed crashed, $unclean unclean ($((SECONDS - started)) s)"
done
echo "$obs_line: $count starts and stops, $clean clean exits, $crashed crashes, $unclean unclean exits; the alert page undrawn at $undrawn stops; $((SECONDS - started)) s"
[ -n "${VEXRA_KEEP:-}" ] && cp -r "$work" "$VEXRA_KEEP"
[ "$clean" -eq "$count" ]

#!/usr/bin/env bash
# The Qt 6 build of the plug-in put into Debian's OBS Studio, which is built with Qt 5: OBS starts and shows
# its main window, the plug-in writes its one error line naming the build to install and sets nothing up,
# and OBS exits with status 0 with no libobs object left over.
# Usage: obs_foreign_qt_test.sh SOURCE_DIR BUILD_DIR (a build with VEXRA_QT_MAJOR=6)
set -uo pipefail
source_dir=$1
build_dir=$2
source "$source_dir/scripts/lib/isolated-obs.sh"
unset VEXRA_OBS_BINARY

vexra_test_workspace vexra-obs-qt5
work=$VEXRA_WORK
home=$VEXRA_HOME

# A stored token and an accepted privacy policy: a plug-in that went ahead would reach its widgets at once
# (which is where two Qt majors abort OBS) and save this file again on the way out.
config="$home/.config/obs-studio/plugin_config/vexra/config.json"
vexra_obs_prepare "$home" "$build_dir/vexra.so" "$build_dir/data" "$build_dir/tests/obs-browser/obs-browser.so" \
  '{"UniqueId":"test-machine-token-0123456789","privacypolicy":true,"sandbox":true,"sandbox_url":"localhost:1"}'
touch -d '2001-01-01 00:00:00' "$config"
cp -p "$config" "$work/config.before"
vexra_start_xvfb || { echo "no virtual screen"; exit 1; }

main_window_shown() {
  DISPLAY="$VEXRA_DISPLAY" xwininfo -root -tree 2>/dev/null | grep -qE '"OBS [0-9][^"]*- Profile: '
}

vexra_obs_start "$home" "$VEXRA_DISPLAY" "$work/obs.out"
vexra_obs_wait_log "$home" 'Loaded Modules:' 90
window=1
for _ in $(seq 60); do
  if main_window_shown; then window=0; break; fi
  kill -0 "$VEXRA_OBS_PID" 2>/dev/null || break
  sleep 0.5
done
sleep 2
vexra_obs_stop
status=$VEXRA_OBS_STATUS
log="$work/obs.log"
cp "$(vexra_obs_log "$home")" "$log" 2>/dev/null || touch "$log"

expected="[VEXRA Pro] Not loaded: this build of the plug-in is made for Qt 6, but this OBS Studio runs Qt 5. Install the plug-in's Qt 5 build."

check "OBS runs Qt 5" "grep -qE '^[0-9:.]+: Qt Version: 5\.' '$log'"
check "OBS showed its main window" "[ $window -eq 0 ]"
check "one error line names the build to install" "[ \$(grep -cF '[VEXRA Pro]' '$log') -eq 1 ] && grep -qF \"$expected\" '$log'"
check "the plug-in set nothing up (its settings were not even read and saved)" \
  "cmp -s '$config' '$work/config.before' && [ '$config' -ot '$work/obs.out' ] && [ ! '$config' -nt '$work/config.before' ]"
check "OBS exited with status 0" "[ '$status' = 0 ]"
check "no libobs object left over" "grep -qE '^[0-9:.]+: Number of memory leaks: 0$' '$log'"

if [ $VEXRA_FAILURES -ne 0 ]; then
  echo "--- OBS log"; grep -E 'VEXRA|vexra|Qt Version|error|leaks' "$log" | head -40
  echo "--- OBS output"; tail -20 "$work/obs.out"
fi
exit $VEXRA_FAILURES

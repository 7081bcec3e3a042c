#!/usr/bin/env bash
# The Qt 6 build of the plug-in in a real OBS Studio built with Qt 6 (Debian's source package, built by
# scripts/lib/qt6-obs.sh; scripts/test builds it first and names it in VEXRA_QT6_OBS): the plug-in loads and obtains its token, its menu
# is in the menu bar, the demo collection's three sources are made with the browser sources they draw, the
# local theme installs as a new scene collection from the menu's theme entry, and OBS exits with status 0
# with no libobs object left over. The probe module (tests/obs-probe) reports what OBS shows into its log.
# Usage: obs_qt6_test.sh SOURCE_DIR BUILD_DIR CERT_DIR (run under scripts/lib/with-test-ca.sh, as ctest is by scripts/test)
set -uo pipefail
source_dir=$1
build_dir=$2
certs=$3
source "$source_dir/scripts/lib/isolated-obs.sh"

prefix=${VEXRA_QT6_OBS:-$("$source_dir/scripts/lib/qt6-obs.sh" | tail -n 1)}
if [ ! -x "$prefix/bin/obs" ]; then
  echo "FAILED: no OBS Studio built with Qt 6 (scripts/lib/qt6-obs.sh)"
  exit 1
fi
export VEXRA_OBS_BINARY="$prefix/bin/obs"

vexra_test_workspace vexra-obs-qt6
work=$VEXRA_WORK
home=$VEXRA_HOME
vexra_double_start "$build_dir/tests/double/vexra-double" "$certs" "$work" || { echo "FAILED: the service double did not start"; exit 1; }
port=$VEXRA_DOUBLE_PORT

# The local theme switch: the theme entry installs this archive under this name instead of opening the store.
theme_name="Local Neon"
python3 "$source_dir/scripts/lib/make-demo-theme.py" "$work/local.pack"
local_theme_enabled=3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952
local_theme_name=7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08
local_theme_path=B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C
config="{\"sandbox\":true,\"sandbox_url\":\"localhost:$port\",\"privacypolicy\":true,
\"$local_theme_enabled\":true,\"$local_theme_name\":\"$theme_name\",\"$local_theme_path\":\"$work/local.pack\"}"

vexra_obs_prepare "$home" "$build_dir/vexra.so" "$source_dir/data" "$build_dir/tests/obs-browser/obs-browser.so" "$config"
vexra_obs_add_module "$home" vexra-probe "$build_dir/tests/obs-probe/vexra-probe.so"
vexra_obs_use_collection "$home" "$source_dir/scripts/lib/demo-collection.json"
vexra_start_xvfb || { echo "no virtual screen"; exit 1; }

VEXRA_PROBE_CLICK="Theme Browser..." vexra_obs_start "$home" "$VEXRA_DISPLAY" "$work/obs.out"
vexra_obs_wait_log "$home" '\[vexra-probe\] done\.' 120
sleep 1
vexra_obs_stop
status=$VEXRA_OBS_STATUS
log="$work/obs.log"
cp "$(vexra_obs_log "$home")" "$log" 2>/dev/null || touch "$log"

has() { grep -qF -- "$1" "$log"; }
has_line() { grep -qE -- "$1" "$log"; }
# The first scene collection the probe reports after its click.
collection_after_click() {
  awk '/\[vexra-probe\] clicking / {after = 1} after && /\[vexra-probe\] scene collection: / {sub(/.*scene collection: /, ""); print; exit}' "$log"
}

check "OBS runs Qt 6" "has_line '^[0-9:.]+: Qt Version: 6\.'"
check "vexra.so among OBS's loaded modules" "has_line '^[0-9:.]+: +vexra\.so$'"
check "no load failure" "! has '[VEXRA Pro] Failed to load plugin' && ! has '[VEXRA Pro] Not loaded'"
check "machine token acquired" "has '[VEXRA Pro] Acquired unique machine token.'"
check "the menu bar holds the VEXRA menu" "has_line '\[vexra-probe\] menu bar: .*\| VEXRA \|'"
check "the VEXRA menu's entries" \
  "has '[vexra-probe] menu VEXRA: Theme Browser... | Check for Updates | About VEXRA Pro'"
# The probe's line for a source of the plug-in: its child is a browser source with a size of its own.
draws_browser_source() {
  grep -F "[vexra-probe] source '$1' ($2): children: browser_source '" "$log" | grep -qE "' [1-9][0-9]*x[1-9][0-9]*$"
}
for source in "VEXRA Alerts:vexra-alert" "VEXRA Chat:vexra-chat" "VEXRA Label:vexra-label"; do
  check "demo source '${source%%:*}' draws a browser source" "draws_browser_source '${source%%:*}' '${source#*:}'"
done
check "the theme entry switched to the local theme's collection" \
  "[ \"\$(collection_after_click)\" = '$theme_name' ]"
check "the local theme's sources draw browser sources" \
  "draws_browser_source 'Neon Alerts' vexra-alert && draws_browser_source 'Neon Label' vexra-label"
check "the local theme is unpacked" \
  "[ -f '$home/.config/obs-studio/plugin_config/vexra/themes/$theme_name/frame.html' ]"
check "no installation failure" "! has 'Installation of Theme'"
check "nothing was downloaded for the local theme" "! grep -qiE 'GET [^ ]*\.pack' '$work/double.log'"
check "the probe finished" "has '[vexra-probe] done.'"
check "OBS exited with status 0" "[ '$status' = 0 ]"
check "no libobs object left over" "has_line '^[0-9:.]+: Number of memory leaks: 0$'"

if [ $VEXRA_FAILURES -ne 0 ]; then
  echo "--- OBS log (plug-in, probe, errors)"
  grep -E 'VEXRA|vexra|Qt Version|error|leaks' "$log" | head -60
  echo "--- OBS output"; tail -20 "$work/obs.out"
  echo "--- double"; tail -20 "$work/double.log"
fi
exit $VEXRA_FAILURES

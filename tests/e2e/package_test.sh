#!/usr/bin/env bash
# The plug-in's Debian package in its Debian release, as a user meets it: installed with apt, loaded by
# that release's OBS from the system's plug-in folders, removed, and installed again.
#   install: apt installs it with what it needs; OBS loads it (no copy in the user's configuration), the
#     privacy question is answered and a local theme installs from the menu
#   remove: none of the package's files stays; OBS starts without the VEXRA menu; the user's settings and
#     installed themes stay, as every Debian package leaves a user's home alone
#   reinstall: the token and the settings are found again
#   the other Qt major's package: apt refuses it, and says why
# Usage: package_test.sh SOURCE_DIR BUILD_DIR CERT_DIR PACKAGE FOREIGN_PACKAGE, as root inside a throwaway
# copy of the release's root (scripts/lib/package-tests.sh), under scripts/lib/with-test-ca.sh.
set -uo pipefail
source_dir=$1
build_dir=$2
certs=$3
package=$(realpath "$4")
foreign=$(realpath "$5")
source "$source_dir/scripts/lib/isolated-obs.sh"
export DEBIAN_FRONTEND=noninteractive

vexra_test_workspace vexra-package
work=$VEXRA_WORK
home=$VEXRA_HOME
echo "Running in: $("${VEXRA_OBS_BINARY:-obs}" --version 2>/dev/null | head -n 1); package $(basename "$package")"

vexra_double_start "$build_dir/tests/double/vexra-double" "$certs" "$work" ||
  { echo "FAILED: the service double did not start"; exit 1; }
port=$VEXRA_DOUBLE_PORT
config_dir="$home/.config/obs-studio/plugin_config/vexra"
themes="$config_dir/themes"
local_name="Packaged Neon"
python3 "$source_dir/scripts/lib/make-demo-theme.py" "$work/local.pack"
# The local theme switch: the menu's theme entry installs this archive instead of opening the store.
vexra_obs_prepare "$home" "" "" "$build_dir/tests/obs-browser/obs-browser.so" \
  "{\"sandbox\":true,\"sandbox_url\":\"localhost:$port\",
    \"3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952\":true,
    \"7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08\":\"$local_name\",
    \"B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C\":\"$work/local.pack\"}" ||
  { echo "FAILED: cannot prepare OBS's settings"; exit 1; }
vexra_obs_add_module "$home" vexra-probe "$build_dir/tests/obs-probe/vexra-probe.so"
vexra_start_xvfb || { echo "no virtual screen"; exit 1; }

# run NAME STEPS: one start of OBS with the probe doing STEPS; its log becomes $log.
run() {
  vexra_obs_run "$home" "$work" "$1" "$2"
  log="$work/obs-$1.log"
  echo "--- $1 start"
}
log=
has() { grep -qF -- "$1" "$log"; }
has_line() { grep -qE -- "$1" "$log"; }
loaded_from_system() {
  has_line '^[0-9:.]+: +vexra\.so$' && has '[VEXRA Pro] VEXRA for OBS Studio version' &&
    [ ! -e "$home/.config/obs-studio/plugins/vexra" ]
}

echo "--- install"
apt-get install -y -qq "$package" >"$work/install.out" 2>&1
check "apt installs the package" "[ \$? -eq 0 ] && dpkg-query -W -f='\${db:Status-Abbrev}' vexra | grep -q '^ii'"
dpkg -L vexra | while read -r path; do [ -d "$path" ] || echo "$path"; done >"$work/files"
check "the module is in the system's OBS plug-in folder" "grep -qx /usr/lib/x86_64-linux-gnu/obs-plugins/vexra.so '$work/files'"
check "its data is in the system's OBS data folder" "grep -qx /usr/share/obs/obs-plugins/vexra/locale/en-US.ini '$work/files'"

run installed "privacy-accept; theme $local_name"
check "OBS loads it from the system folder" loaded_from_system
check "the VEXRA menu is there" "has_line '\\[vexra-probe\\] menu bar: .*\\| VEXRA \\|'"
check "a token is issued" "has 'Acquired unique machine token'"
check "the local theme installs" "[ -f \"$themes/$local_name/frame.html\" ] && has_line 'scene collection: $local_name\$'"
check "OBS exits cleanly" "[ \"\$(cat '$work/status-installed')\" = 0 ]"
token=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("UniqueId", ""))' "$config_dir/config.json")

echo "--- remove"
apt-get remove -y -qq vexra >"$work/remove.out" 2>&1
check "apt removes the package" "[ \$? -eq 0 ]"
check "none of its files stays" "! (while read -r f; do [ -e \"\$f\" ] && echo \"\$f\"; done <'$work/files' | grep -q .)"
run removed "docks"
check "OBS starts without it" "! has_line '^[0-9:.]+: +vexra\\.so$' && has '[vexra-probe] menu bar: ' && ! has_line 'menu bar: .*\\| VEXRA \\|'"
check "OBS exits cleanly" "[ \"\$(cat '$work/status-removed')\" = 0 ]"
check "the user's settings stay" "[ -n '$token' ] && grep -qF '$token' '$config_dir/config.json'"
check "the installed theme stays" "[ -f \"$themes/$local_name/frame.html\" ]"

echo "--- reinstall"
apt-get install -y -qq "$package" >"$work/reinstall.out" 2>&1
check "apt installs it again" "[ \$? -eq 0 ]"
run again "docks"
check "OBS loads it again" loaded_from_system
check "the token is found again" "! has 'Acquired unique machine token' && grep -qF '$token' '$config_dir/config.json'"
check "the privacy answer is found again" "has '[vexra-probe] dialogs shown: ' && ! has_line 'dialogs shown: .*dialogs::gdpr'"
apt-get remove -y -qq vexra >/dev/null 2>&1

echo "--- the other Qt major's package"
apt-get install -y "$foreign" >"$work/foreign.out" 2>&1
foreign_status=$?
check "apt refuses $(basename "$foreign")" "[ $foreign_status -ne 0 ] && ! dpkg-query -W vexra 2>/dev/null | grep -q '[0-9]'"
check "apt says it needs another OBS" "grep -qE 'Depends: obs-studio' '$work/foreign.out'"
grep -E 'Depends:|^E:' "$work/foreign.out" | head -n 4 | sed 's/^/  apt: /'

if [ $VEXRA_FAILURES -ne 0 ]; then
  for name in install remove reinstall foreign; do
    echo "--- apt $name"; tail -n 15 "$work/$name.out" 2>/dev/null
  done
  for name in installed removed again; do
    [ -f "$work/obs-$name.log" ] || continue
    echo "--- $name OBS log (exit status $(cat "$work/status-$name" 2>/dev/null))"
    grep -E 'VEXRA|vexra|Qt Version|error' "$work/obs-$name.log" | head -40
  done
fi
exit $VEXRA_FAILURES

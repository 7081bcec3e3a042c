#!/usr/bin/env bash
# Debian's OBS Studio loads the build of the plug-in with its Qt: the first start obtains a machine token from the
# service double, the second start does not ask again, a start after a save cut off between its two renames
# (no config.json, the token in config.json.bk) keeps the token without asking, and every start exits with
# status 0, the plug-in gone before OBS counts its leaks (none).
# Usage: obs_load_test.sh SOURCE_DIR BUILD_DIR CERT_DIR (run under scripts/lib/with-test-ca.sh, as ctest is by scripts/test)
set -uo pipefail
source_dir=$1
build_dir=$2
certs=$3
source "$source_dir/scripts/lib/isolated-obs.sh"

vexra_test_workspace vexra-obs
work=$VEXRA_WORK
home=$VEXRA_HOME
vexra_double_start "$build_dir/tests/double/vexra-double" "$certs" "$work" || { echo "FAILED: the service double did not start"; exit 1; }
port=$VEXRA_DOUBLE_PORT

vexra_obs_prepare "$home" "$build_dir/vexra.so" "$build_dir/data" "$build_dir/tests/obs-browser/obs-browser.so" \
  "{\"sandbox\":true,\"sandbox_url\":\"localhost:$port\",\"privacypolicy\":true}"
vexra_start_xvfb || { echo "no virtual screen"; exit 1; }


# The inodes of the abstract sockets named after the plug-in that this OBS process holds.
obs_marker_inodes() {
  local pid=$1
  local held
  held=$(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p' | sort -u)
  awk '/@VEXRA for OBS Studio$|@Global\\VEXRA for OBS Studio$/ {print $7}' /proc/net/unix | sort -u |
    comm -12 - <(printf '%s\n' $held)
}

# How many of the given inodes are still listed in /proc/net/unix.
listed_inodes() {
  local count=0 inode
  for inode in $(cat "$1"); do
    awk -v i="$inode" '$7 == i {found=1} END {exit !found}' /proc/net/unix && count=$((count + 1))
  done
  echo $count
}

# An OBS that crashed at exit in its own code starts once more to show its exit (vexra_obs_exit_again).
start_and_stop() {
  vexra_obs_start "$home" "$VEXRA_DISPLAY" "$work/obs-$1.out"
  vexra_obs_wait_log "$home" '^[0-9:.]+: +vexra\.so$' 90
  local loaded=$?
  sleep 2
  obs_marker_inodes "$VEXRA_OBS_PID" > "$work/markers-$1.inodes"
  vexra_obs_stop
  echo "$VEXRA_OBS_STATUS" > "$work/status-$1"
  log=$(vexra_obs_log "$home")
  cp "$log" "$work/obs-$1.log"
  vexra_obs_exit_again "$home" "$work" "$1" '^[0-9:.]+: +vexra\.so$'
  return $loaded
}

# OBS's exit: status 0, no line of the plug-in after libobs counted what was left, and nothing was left.
check_clean_exit() {
  local name=$1 log
  log=$(vexra_obs_exit_log "$work" "$1")
  check "$name start: OBS exited with status 0" "[ \"\$(cat '$work/status-$name')\" = 0 ]"
  check "$name start: the plug-in was gone before the leak count" \
    "! sed -n '/Number of memory leaks/,\$p' '$log' | grep -qF '[VEXRA Pro]'"
  check "$name start: no libobs object left over" "grep -qE '^[0-9:.]+: Number of memory leaks: 0$' '$log'"
}

config_dir="$home/.config/obs-studio/plugin_config/vexra"
stored_token() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("UniqueId", ""))' "$1"; }

start_and_stop first
check "first start: vexra.so among OBS's loaded modules" "grep -qE '^[0-9:.]+: +vexra\.so$' '$work/obs-first.log'"
check "first start: machine token acquired" "grep -qF '[VEXRA Pro] Acquired unique machine token.' '$work/obs-first.log'"
check "first start: no load failure" "! grep -qF '[VEXRA Pro] Failed to load plugin' '$work/obs-first.log'"
check "first start: the plug-in's name and version logged once" \
  "[ \$(grep -cF '[VEXRA Pro] VEXRA for OBS Studio version ' '$work/obs-first.log') -eq 1 ]"
check_clean_exit first
check "token stored in config.json" "grep -q UniqueId '$home/.config/obs-studio/plugin_config/vexra/config.json'"
check "while OBS runs, it holds both instance markers" "[ \$(wc -l < '$work/markers-first.inodes') -eq 2 ]"
check "after OBS exits, its markers are gone" "[ \$(listed_inodes '$work/markers-first.inodes') -eq 0 ]"
token_requests=$(grep -c 'machine-tokens/issue' "$work/double.log")
check "one token request" "[ $token_requests -eq 1 ]"

sleep 1 # OBS names its log files by the second
start_and_stop second
check "second start: loaded" "grep -qE '^[0-9:.]+: +vexra\.so$' '$work/obs-second.log'"
check "second start: no new token" "! grep -qF 'Acquired unique machine token' '$work/obs-second.log'"
check "second start: still one token request" "[ $(grep -c 'machine-tokens/issue' "$work/double.log") -eq 1 ]"
check_clean_exit second

# OBS killed between the renames of a save: the previous file is the backup, and config.json is missing.
token=$(stored_token "$config_dir/config.json")
mv -f "$config_dir/config.json" "$config_dir/config.json.bk"
rm -f "$config_dir/config.json.tmp"
sleep 1
start_and_stop crashed
check "after the crash: loaded" "grep -qE '^[0-9:.]+: +vexra\.so$' '$work/obs-crashed.log'"
check "after the crash: the backup was read, and the log says so" \
  "grep -qE \"\\[VEXRA Pro\\] '.*/config\\.json' is missing .* read from '.*/config\\.json\\.bk'\\.\" '$work/obs-crashed.log'"
check "after the crash: no new token" "! grep -qF 'Acquired unique machine token' '$work/obs-crashed.log'"
check "after the crash: still one token request" "[ $(grep -c 'machine-tokens/issue' "$work/double.log") -eq 1 ]"
check "after the crash: the token is kept in config.json" \
  "[ -n '$token' ] && [ \"\$(stored_token '$config_dir/config.json')\" = '$token' ]"
check_clean_exit crashed
check "the token never appears in OBS's logs" "! grep -qF '$token' '$work'/obs-*.log"

if [ $VEXRA_FAILURES -ne 0 ]; then
  for name in first second crashed; do
    [ -f "$work/obs-$name.log" ] || continue
    echo "--- $name OBS log (exit status $(cat "$work/status-$name" 2>/dev/null))"
    grep -E 'VEXRA|vexra|error|leaks' "$work/obs-$name.log" | head -40
    # A start that had to be killed: where its log stopped.
    if [ "$(cat "$work/status-$name" 2>/dev/null)" != 0 ]; then
      echo "--- the last lines of that log"
      tail -n 25 "$work/obs-$name.log"
    fi
  done
  echo "--- double"; tail -20 "$work/double.log"
fi
exit $VEXRA_FAILURES

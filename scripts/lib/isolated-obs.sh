#!/usr/bin/env bash
# Runs OBS Studio with the plug-in in a configuration folder of its own (its own HOME), so a developer's or
# CI's real OBS settings are never touched. Sourced by scripts/run and the end-to-end tests.
# VEXRA_OBS_BINARY names the OBS to run; `obs` when unset: Debian 12's OBS 29 (Qt 5) on the machine, or
# the OBS 30 or 32 (Qt 6) of a Debian root (scripts/lib/in-root.sh). Give each OBS a HOME of its own.

VEXRA_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$VEXRA_LIB_DIR/test-user.sh"

# vexra_obs_prepare HOME PLUGIN_SO PLUGIN_DATA BROWSER_SO PLUGIN_CONFIG_JSON
# An empty BROWSER_SO leaves obs-browser out, as in Debian's own OBS: pages come from the plug-in's engine.
vexra_obs_prepare() {
  local home=$1 plugin=$2 data=$3 browser=$4 config=$5
  local obs_config="$home/.config/obs-studio"
  mkdir -p "$obs_config/plugin_config/vexra"
  # No PLUGIN: OBS finds the plug-in where a package installed it.
  if [ -n "$plugin" ]; then
    mkdir -p "$obs_config/plugins/vexra/bin/64bit"
    ln -sfn "$plugin" "$obs_config/plugins/vexra/bin/64bit/vexra.so"
    ln -sfn "$data" "$obs_config/plugins/vexra/data"
  fi
  if [ -n "$browser" ]; then
    mkdir -p "$obs_config/plugins/obs-browser/bin/64bit" "$obs_config/plugins/obs-browser/data/locale"
    ln -sfn "$browser" "$obs_config/plugins/obs-browser/bin/64bit/obs-browser.so"
    touch "$obs_config/plugins/obs-browser/data/locale/en-US.ini"
  fi
  if [ -n "$config" ] && [ ! -e "$obs_config/plugin_config/vexra/config.json" ]; then
    printf '%s\n' "$config" > "$obs_config/plugin_config/vexra/config.json"
  fi
  vexra_obs_write_settings "$home"
}

# vexra_obs_prepare_pages HOME PLUGIN_SO SOURCE_DIR BUILD_DIR CERT_DIR PLUGIN_CONFIG_JSON: OBS as Debian ships it,
# with no obs-browser, so the plug-in's own engine shows its pages: the plug-in PLUGIN_SO (with SOURCE_DIR's data;
# empty: the one a package installed) and BUILD_DIR's probe module, the demo collection, the double's CA trusted
# in HOME's NSS database (where Chromium looks), OBS to run as the tests' unprivileged user
# (VEXRA_OBS_AS_TEST_USER); the caller lets that user pass every folder above HOME.
vexra_obs_prepare_pages() {
  local home=$1 plugin=$2 source=$3 build=$4 certs=$5 config=$6
  vexra_obs_prepare "$home" "$plugin" "$source/data" "" "$config" || return 1
  vexra_obs_add_module "$home" vexra-probe "$build/tests/obs-probe/vexra-probe.so"
  vexra_obs_use_collection "$home" "$source/scripts/lib/demo-collection.json"
  vexra_trust_test_ca "$home" "$certs/ca.pem" >/dev/null || return 1
  VEXRA_OBS_AS_TEST_USER=1
}

# The OBS version that VEXRA_OBS_BINARY (or `obs`) reports, as OBS stores it: major << 24 | minor << 16 | patch.
vexra_obs_version_number() {
  local line
  line=$("${VEXRA_OBS_BINARY:-obs}" --version 2>/dev/null | head -n 1)
  python3 - "$line" <<'PY'
import re, sys
match = re.search(r"(\d+)\.(\d+)(?:\.(\d+))?", sys.argv[1])
if not match:
    sys.exit("cannot read an OBS version from: " + sys.argv[1])
major, minor, patch = (int(part or 0) for part in match.groups())
print(major << 24 | minor << 16 | patch)
PY
}

# vexra_obs_write_settings HOME: OBS's own settings, written afresh. The first-run wizard, the exit
# confirmation and the questions after an update are answered up front by naming the running version as the
# last one. OBS 31 and later keep these in user.ini and migrate a global.ini of an older version into it,
# so both files carry them.
vexra_obs_write_settings() {
  local home=$1 version
  local obs_config="$home/.config/obs-studio"
  version=$(vexra_obs_version_number) || return 1
  local file
  for file in global.ini user.ini; do
    cat > "$obs_config/$file" <<INI
[General]
Pre19Defaults=false
Pre21Defaults=false
Pre23Defaults=false
Pre24.1Defaults=false
FirstRun=false
LastVersion=$version
EnableAutoUpdates=false

[BasicWindow]
ConfirmOnExit=false
INI
  done
}

# vexra_obs_set_language HOME LANGUAGE: OBS's language (de-DE, ...) from the next start on, in the settings
# OBS has kept so far. OBS 29 and 30 read [General] Language from global.ini, OBS 31 and later from user.ini.
vexra_obs_set_language() {
  local home=$1 language=$2 file
  for file in global.ini user.ini; do
    [ -f "$home/.config/obs-studio/$file" ] || continue
    python3 - "$home/.config/obs-studio/$file" "$language" <<'PY' || return 1
import sys
path, language = sys.argv[1:]
lines = open(path, encoding="utf-8-sig").read().splitlines()
lines = [line for line in lines if not line.startswith("Language=")]
lines.insert(lines.index("[General]") + 1, "Language=" + language)
open(path, "w", encoding="utf-8").write("\n".join(lines) + "\n")
PY
  done
}

# vexra_obs_add_module HOME NAME MODULE_SO: one more module in the per-user plug-in folder.
vexra_obs_add_module() {
  local home=$1 name=$2 module=$3
  local folder="$home/.config/obs-studio/plugins/$name"
  mkdir -p "$folder/bin/64bit" "$folder/data"
  ln -sfn "$module" "$folder/bin/64bit/$name.so"
}

# vexra_obs_use_collection HOME COLLECTION_JSON: opens that scene collection at start (its "name"), written
# into the scene collection folder once; call after vexra_obs_prepare, which writes OBS's settings afresh.
vexra_obs_use_collection() {
  local home=$1 collection=$2
  local scenes="$home/.config/obs-studio/basic/scenes"
  local name file
  name=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["name"])' "$collection")
  file=${name// /_}
  mkdir -p "$scenes"
  [ -e "$scenes/$file.json" ] || cp "$collection" "$scenes/$file.json"
  local settings
  for settings in global.ini user.ini; do
    printf '\n[Basic]\nSceneCollection=%s\nSceneCollectionFile=%s\n' "$name" "$file" >> "$home/.config/obs-studio/$settings"
  done
}

# vexra_obs_start HOME DISPLAY OUTPUT_FILE [extra obs args...]; sets VEXRA_OBS_PID
# With VEXRA_OBS_AS_TEST_USER set, OBS runs as the tests' unprivileged user (scripts/lib/test-user.sh), who
# then owns HOME: the page engine's sandbox refuses root. Every folder above HOME must let that user pass.
vexra_obs_start() {
  local home=$1 display=$2 output=$3
  shift 3
  # The log of an earlier start in the same HOME is not this start's.
  VEXRA_OBS_EARLIER_LOG=$(vexra_obs_log "$home")
  local vexra_test_user_prefix=()
  if [ -n "${VEXRA_OBS_AS_TEST_USER:-}" ]; then
    vexra_test_user_command "$home" || return 1
  fi
  # In its home, with core dumps allowed: a crash leaves a core there that vexra_obs_stop reads.
  (
    cd "$home" || true
    ulimit -c unlimited 2>/dev/null || true
    HOME="$home" XDG_CONFIG_HOME="$home/.config" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
      exec "${vexra_test_user_prefix[@]}" "${VEXRA_OBS_BINARY:-obs}" --multi --disable-shutdown-check "$@"
  ) >"$output" 2>&1 &
  VEXRA_OBS_PID=$!
  VEXRA_OBS_HOME=$home
  VEXRA_OBS_STATUS=
}

# vexra_obs_run HOME WORK NAME STEPS: one start of OBS (on VEXRA_DISPLAY) with the probe module doing STEPS,
# stopped once the probe is done; its log is copied to WORK/obs-NAME.log, its exit status to WORK/status-NAME.
# An OBS that crashed at exit in its own code starts once more to show its exit (vexra_obs_exit_again).
vexra_obs_run() {
  local home=$1 work=$2 name=$3 steps=$4
  vexra_obs_start_stop "$home" "$work/obs-$name" '\[vexra-probe\] done\.' "$steps"
  echo "$VEXRA_OBS_STATUS" >"$work/status-$name"
  vexra_obs_exit_again "$home" "$work" "$name" '\[vexra-probe\] done\.'
}

# vexra_obs_start_stop HOME STEM PATTERN STEPS: one start of OBS with the probe doing STEPS, stopped a second
# after its log shows PATTERN (grep -E); its output is STEM.out, its log is copied to STEM.log.
vexra_obs_start_stop() {
  local home=$1 stem=$2 pattern=$3 steps=$4
  sleep 1 # OBS names its log files by the second
  VEXRA_PROBE_STEPS="$steps" vexra_obs_start "$home" "$VEXRA_DISPLAY" "$stem.out"
  vexra_obs_wait_log "$home" "$pattern" 240
  sleep 1
  vexra_obs_stop
  cp "$(vexra_obs_log "$home")" "$stem.log" 2>/dev/null || touch "$stem.log"
}

# vexra_obs_exit_again HOME WORK NAME PATTERN: after a start whose OBS crashed as it exited, with every frame
# of the crashing thread in OBS's, Qt's or the system's code (OBS 30.2.3 does so about once in 60 starts,
# also without the plug-in), OBS starts once more on the home as that start left it, with nothing to do, and
# is stopped once its log shows PATTERN (grep -E) as the start's was. The start's work was done before the
# crash and is judged on its own log, WORK/obs-NAME.log: it is not done twice, so what later starts expect
# of it holds once. Only its exit is looked at again: the new start's status replaces WORK/status-NAME and
# its log is WORK/obs-NAME.exit.log (vexra_obs_exit_log). A second crash is final. Any other crash (a frame
# of the plug-in or the tests' modules, code in no loaded file, a stack that cannot be read, no core, or a
# crash before OBS was asked to stop) starts nothing and the start fails; both cases say so.
vexra_obs_exit_again() {
  local home=$1 work=$2 name=$3 pattern=$4
  [ -n "${VEXRA_OBS_CRASH:-}" ] || return 0
  if [ "$VEXRA_OBS_CRASH" != obs ] || [ -z "${VEXRA_OBS_CRASHED_AT_EXIT:-}" ]; then
    local when="as it exited"
    [ -n "${VEXRA_OBS_CRASHED_AT_EXIT:-}" ] || when="before it was asked to stop"
    echo "--- $name start: OBS crashed $when (status $VEXRA_OBS_STATUS, crashing thread: $VEXRA_OBS_CRASH):" \
      "it is not started again"
    return 0
  fi
  echo "--- $name start: OBS crashed as it exited (status $VEXRA_OBS_STATUS) with no frame of the plug-in or" \
    "the tests' modules in the crashing thread, a crash of OBS's own: it starts once more, with nothing to" \
    "do, to show its exit"
  vexra_obs_start_stop "$home" "$work/obs-$name.exit" "$pattern" ""
  echo "$VEXRA_OBS_STATUS" >"$work/status-$name"
  echo "--- $name start, once more: OBS exited with status $VEXRA_OBS_STATUS"
  if [ -n "${VEXRA_OBS_CRASH:-}" ]; then
    echo "--- $name start: OBS crashed again (crashing thread: $VEXRA_OBS_CRASH): it is not started again"
  fi
}

# vexra_obs_exit_log WORK NAME: the log that shows how the start NAME ended: its own, or the log of the
# start once more after a crash of OBS's own at its exit.
vexra_obs_exit_log() {
  if [ -f "$1/obs-$2.exit.log" ]; then echo "$1/obs-$2.exit.log"; else echo "$1/obs-$2.log"; fi
}

vexra_obs_log() {
  local home=$1
  # Nothing before OBS's first start: no output, and no failure for scripts under set -e.
  ls -t "$home/.config/obs-studio/logs/"*.txt 2>/dev/null | head -n 1 || true
}

# vexra_obs_wait_log HOME PATTERN SECONDS: waits until the log of the OBS last started holds PATTERN (grep -E)
vexra_obs_wait_log() {
  local home=$1 pattern=$2 seconds=$3 log
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    log=$(vexra_obs_log "$home")
    if [ -n "$log" ] && [ "$log" != "${VEXRA_OBS_EARLIER_LOG:-}" ] && grep -qE "$pattern" "$log"; then
      return 0
    fi
    if [ -n "${VEXRA_OBS_PID:-}" ] && ! kill -0 "$VEXRA_OBS_PID" 2>/dev/null; then
      return 1
    fi
    sleep 0.5
  done
  return 1
}

# Of gdb's "thread apply all bt": the main thread, and every thread in the plug-in's, the stand-in browser's or
# libcurl's code.
vexra_threads_of_interest() {
  awk '/^Thread / { if (keep) printf "%s", block; block = ""; keep = ($2 == 1) }
       /^(Thread|#)/ { block = block $0 "\n"; if (/vexra|qcef|curl|obs-browser/) keep = 1 }
       END { if (keep) printf "%s", block }' | head -n 300
}

# Where an OBS that did not exit stands, on the test's output: a hang at exit is seldom seen twice in a row,
# so the one run that shows it has to say where.
vexra_obs_print_stacks() {
  command -v gdb >/dev/null || return 0
  echo "--- OBS (process $1) did not exit in 30 s; where its threads stand:"
  timeout 60 gdb -p "$1" -batch -nx -q -iex 'set debuginfod enabled off' -ex 'set pagination off' \
    -ex 'thread apply all bt 25' 2>&1 | vexra_threads_of_interest
}

# Where an OBS that ended on a signal crashed, from the core it left in its home (where the system writes
# cores to files named "core"); the core is removed unless VEXRA_KEEP_CORE is set. Sets VEXRA_OBS_CRASH to
# what the crashing thread shows (scripts/lib/crashing-thread.py): "obs" when every frame lies in OBS's, Qt's
# or the system's code, "ours FILE" when one lies in the plug-in or a module of the tests, else "unknown
# REASON" (also without a core or gdb).
vexra_obs_print_crash() {
  local home=$1 core
  core=$(ls -t "$home"/core* 2>/dev/null | head -n 1)
  if [ -z "$core" ]; then
    VEXRA_OBS_CRASH="unknown: no core in the home"
    echo "--- OBS crashed and left no core to read"
    return 0
  fi
  if command -v gdb >/dev/null; then
    local program stacks
    program=$(command -v "${VEXRA_OBS_BINARY:-obs}")
    # The crashing thread is the one gdb selects in a core; the script reads it after the listings.
    stacks=$(timeout 180 gdb -batch -nx -q -iex 'set debuginfod enabled off' -ex 'set pagination off' \
      -ex 'bt 40' -ex 'thread apply all bt 25' -x "$VEXRA_LIB_DIR/crashing-thread.py" "$program" "$core" 2>&1)
    echo "--- OBS crashed; the crashing thread:"
    # What "bt" printed comes before the first thread's heading, after the frame gdb names as it loads.
    printf '%s\n' "$stacks" | awk '/^Thread / { exit } /^#0 / { bt = "" } /^#/ { bt = bt $0 "\n" }
      END { printf "%s", bt }'
    echo "--- and the threads of interest:"
    printf '%s\n' "$stacks" | sed -n '/^Thread /,$p' | grep -v '^frame [0-9]' | vexra_threads_of_interest
    VEXRA_OBS_CRASH=$(printf '%s\n' "$stacks" | sed -n 's/^crashing thread: //p' | tail -n 1)
    [ -n "$VEXRA_OBS_CRASH" ] || VEXRA_OBS_CRASH="unknown: gdb did not read the core"
    echo "--- the crashing thread's code: $VEXRA_OBS_CRASH"
  else
    VEXRA_OBS_CRASH="unknown: no gdb to read the core"
  fi
  [ -n "${VEXRA_KEEP_CORE:-}" ] || rm -f "$core"
}

# A clean shutdown: OBS handles SIGINT like closing its window, so the unload hook runs.
# Sets VEXRA_OBS_STATUS to OBS's exit status (137 if it had to be killed); after a crash, VEXRA_OBS_CRASH
# (vexra_obs_print_crash) and VEXRA_OBS_CRASHED_AT_EXIT (non-empty when OBS still ran as it was asked to
# stop), both empty otherwise.
vexra_obs_stop() {
  VEXRA_OBS_CRASH=
  VEXRA_OBS_CRASHED_AT_EXIT=
  [ -n "${VEXRA_OBS_PID:-}" ] || return 0
  local running=
  # A process that ended but was not waited for yet is a zombie, which a signal still reaches.
  if [ "$(sed -e 's/^.*) //' "/proc/$VEXRA_OBS_PID/stat" 2>/dev/null | cut -d' ' -f1)" != Z ] &&
    kill -INT "$VEXRA_OBS_PID" 2>/dev/null; then
    running=1
  fi
  local deadline=$((SECONDS + 30))
  while kill -0 "$VEXRA_OBS_PID" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
  if kill -0 "$VEXRA_OBS_PID" 2>/dev/null; then
    vexra_obs_print_stacks "$VEXRA_OBS_PID"
    kill -KILL "$VEXRA_OBS_PID" 2>/dev/null || true
  fi
  VEXRA_OBS_STATUS=0
  wait "$VEXRA_OBS_PID" 2>/dev/null || VEXRA_OBS_STATUS=$?
  VEXRA_OBS_PID=
  # Ended on a signal other than the kill above.
  if [ "$VEXRA_OBS_STATUS" -gt 128 ] && [ "$VEXRA_OBS_STATUS" -ne 137 ]; then
    vexra_obs_print_crash "$VEXRA_OBS_HOME"
    VEXRA_OBS_CRASHED_AT_EXIT=$running
  fi
}

# vexra_start_xvfb: starts a virtual screen on a free display; sets VEXRA_XVFB_PID and VEXRA_DISPLAY.
# A display is free when neither its lock file nor its socket in the abstract namespace is there: the
# latter is shared with the Debian roots' private /tmp, the former not.
vexra_start_xvfb() {
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] && ! grep -qF "@/tmp/.X11-unix/X$n" /proc/net/unix; then
      Xvfb ":$n" -screen 0 1600x900x24 -nolisten tcp >/dev/null 2>&1 &
      VEXRA_XVFB_PID=$!
      VEXRA_DISPLAY=":$n"
      local tries=0
      while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
      return 0
    fi
  done
  return 1
}

vexra_stop_xvfb() {
  [ -n "${VEXRA_XVFB_PID:-}" ] && kill "$VEXRA_XVFB_PID" 2>/dev/null || true
  VEXRA_XVFB_PID=
}

# vexra_double_start DOUBLE_BINARY CERT_DIR WORK_DIR [double args...]: starts the service double with its
# log in WORK_DIR/double.log; sets VEXRA_DOUBLE_PID and VEXRA_DOUBLE_PORT once it listens.
vexra_double_start() {
  local binary=$1 certs=$2 work=$3
  shift 3
  rm -f "$work/double.port"
  "$binary" --cert "$certs/server.pem" --key "$certs/server.key" --port-file "$work/double.port" "$@" \
    >"$work/double.log" 2>&1 &
  VEXRA_DOUBLE_PID=$!
  local _
  for _ in $(seq 100); do [ -s "$work/double.port" ] && break; sleep 0.1; done
  VEXRA_DOUBLE_PORT=$(cat "$work/double.port" 2>/dev/null)
  [ -n "$VEXRA_DOUBLE_PORT" ]
}

vexra_double_stop() {
  [ -n "${VEXRA_DOUBLE_PID:-}" ] && kill "$VEXRA_DOUBLE_PID" 2>/dev/null
  VEXRA_DOUBLE_PID=
  return 0
}

# Everything a run started, in reverse order.
vexra_stop_all() {
  vexra_obs_stop
  vexra_double_stop
  vexra_stop_xvfb
}

# check DESCRIPTION SHELL_CONDITION: prints ok or FAILED and counts the failures in VEXRA_FAILURES.
VEXRA_FAILURES=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; VEXRA_FAILURES=$((VEXRA_FAILURES + 1)); fi
}

# vexra_test_workspace NAME: a private folder for one test run in VEXRA_WORK (with the OBS home VEXRA_HOME
# inside), removed with everything the run started when the script exits.
vexra_test_workspace() {
  VEXRA_WORK=$(mktemp -d "/tmp/$1-XXXXXX")
  VEXRA_HOME="$VEXRA_WORK/home"
  trap 'vexra_stop_all; rm -rf "$VEXRA_WORK"' EXIT
}

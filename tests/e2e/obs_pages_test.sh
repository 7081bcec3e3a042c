#!/usr/bin/env bash
# The plug-in's pages in a real OBS Studio with no obs-browser at all, as Debian ships OBS (29 with Qt 5 on the
# machine, 30 and 32 with Qt 6 in their Debian roots): the plug-in's own engine shows them. OBS runs as the tests'
# unprivileged user, so the engine's sandbox is on, and the double's CA is trusted in that user's NSS database.
# The probe module (tests/obs-probe) reads back what OBS's preview gets and acts as the user. One start:
#   the demo collection's alert source draws the double's alerts page, flat rgb(32,128,255); the chat source's
#   page, rgba(255,0,0,0.5) over the whole page, over a green colour source composes to (128,127,0); the three
#   sources' children are the plug-in's page source; both docks are shown and the chat dock's page is the
#   double's chat page; in the store, a real page of the double, the theme's link is clicked with the mouse in
#   the engine, the question is answered with Install once it may be, and OBS switches to the theme's collection,
#   whose sources draw pages too.
# Then VEXRA_PAGES_EXITS (2) more starts with every page shown, stopped once the alert page is drawn (the
# exit soak, tests/e2e/obs_exit_soak.sh, does many). Each start exits with status 0, no crash, the plug-in gone
# before OBS counts its leaks (none).
# Usage: obs_pages_test.sh SOURCE_DIR BUILD_DIR CERT_DIR (run under scripts/lib/with-test-ca.sh, as ctest is
# by scripts/test)
set -uo pipefail
source_dir=$1
build_dir=$2
certs=$3
source "$source_dir/scripts/lib/isolated-obs.sh"

vexra_test_workspace vexra-obs-pages
work=$VEXRA_WORK
home=$VEXRA_HOME
chmod 755 "$work"
echo "Running in: $("${VEXRA_OBS_BINARY:-obs}" --version 2>/dev/null | head -n 1), as $vexra_test_user"

store_theme="Neon Night"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$source_dir/scripts/lib/make-demo-theme.py" --service "localhost:$port" "$work/store.pack"
vexra_double_start "$build_dir/tests/double/vexra-double" "$certs" "$work" --port "$port" \
  --theme "$store_theme=$work/store.pack" || { echo "FAILED: the service double did not start"; exit 1; }
vexra_obs_prepare_pages "$home" "$build_dir/vexra.so" "$source_dir" "$build_dir" "$certs" \
  "{\"sandbox\":true,\"sandbox_url\":\"localhost:$port\",\"privacypolicy\":true}" ||
  { echo "FAILED: cannot prepare OBS's settings"; exit 1; }
vexra_start_xvfb || { echo "no virtual screen"; exit 1; }

log=
has() { grep -qF -- "$1" "$log"; }
has_line() { grep -qE -- "$1" "$log"; }
# The probe's line for a source of the plug-in: its child is the plug-in's page source with a size of its own.
draws_page() {
  grep -F "[vexra-probe] source '$1' ($2): children: vexra-page '" "$log" | grep -qE "' [1-9][0-9]*x[1-9][0-9]*$"
}
check_clean_exit() {
  local name=$1
  check "$name start: OBS exited with status 0" "[ \"\$(cat '$work/status-$name')\" = 0 ]"
  check "$name start: the plug-in was gone before the leak count" \
    "! sed -n '/Number of memory leaks/,\$p' '$log' | grep -qF '[VEXRA Pro]'"
  check "$name start: no libobs object left over" "has_line '^[0-9:.]+: Number of memory leaks: 0$'"
}

show_pages="show-dock vexra::chat; show-dock vexra::eventlist"
alerts_drawn="pixel 100 100 32,128,255,255 VEXRA Alerts"
started=$SECONDS
vexra_obs_run "$home" "$work" pages "$show_pages; dock-page vexra::chat Chat; $alerts_drawn;
  pixel-over 00FF00 100 100 128,127,0,255 VEXRA Chat; docks; theme $store_theme"
log="$work/obs-pages.log"
echo "--- the start with every page ($((SECONDS - started)) s)"
check "no obs-browser in this OBS" "! has_line '^[0-9:.]+: +obs-browser\\.so$'"
check "vexra.so among OBS's loaded modules" "has_line '^[0-9:.]+: +vexra\\.so$'"
check "the engine did not refuse to start" "! grep -F '[VEXRA Pro]' '$log' | grep -qiE 'no pages|as root|sandbox'"
for source in "VEXRA Alerts:vexra-alert" "VEXRA Chat:vexra-chat" "VEXRA Label:vexra-label"; do
  check "demo source '${source%%:*}' draws the plug-in's page source" "draws_page '${source%%:*}' '${source#*:}'"
done
check "the alert source's page is drawn in the preview: the double's alerts page, rgb(32,128,255)" \
  "has_line \"\\[vexra-probe\\] pixel \\(100,100\\) of 'VEXRA Alerts': .* as expected\$\""
check "the chat page, half-transparent red, over a green colour source composes to (128,127,0)" \
  "has_line \"\\[vexra-probe\\] pixel \\(100,100\\) of 'VEXRA Chat' over #00FF00: .* as expected\$\""
grep -F '[vexra-probe] pixel (' "$log" | sed 's/^/    /'
check "both docks are shown" \
  "[ \$(grep -F '[vexra-probe] dock vexra::' '$log' | grep -cF 'visible') -ge 2 ]"
check "the chat dock's engine page is the double's chat page" \
  "has_line \"\\[vexra-probe\\] dock vexra::chat engine page: title 'Chat', address https://[^ ]*localhost:$port/\""
check "the store is a page of the double, its theme link clicked with the mouse in the engine" \
  "has_line \"\\[vexra-probe\\] store page 'Theme Store' at https://[^ ]*localhost:$port/[^ ]*: clicking the link '$store_theme' at \""
check "the store asks before it installs, Install enabled after its delay" \
  "has \"[vexra-probe] install question 'Install a theme?': Install the theme '$store_theme'?\" &&
   grep -oE 'install question: Install enabled after [0-9]+ ms' '$log' | awk '\$(NF-1) >= 750 {ok = 1} END {exit !ok}'"
check "the theme's archive was downloaded" "grep -qE 'GET [^ ]+ /themes/[^ ]*\\.pack ' '$work/double.log'"
check "OBS switched to the theme's collection" "has_line '\\[vexra-probe\\] scene collection: $store_theme\$'"
check "the theme's sources draw the plug-in's page source" \
  "draws_page 'Neon Alerts' vexra-alert && draws_page 'Neon Label' vexra-label"
check "no installation failure" "! has 'Installation of Theme'"
check_clean_exit pages

# Back to the demo collection for the exits.
vexra_obs_write_settings "$home" && vexra_obs_use_collection "$home" "$source_dir/scripts/lib/demo-collection.json"
for n in $(seq "${VEXRA_PAGES_EXITS:-2}"); do
  started=$SECONDS
  vexra_obs_run "$home" "$work" "exit-$n" "$show_pages; $alerts_drawn"
  log="$work/obs-exit-$n.log"
  echo "--- exit $n ($((SECONDS - started)) s)"
  check "exit $n: the alert page was drawn before OBS stopped" \
    "has_line \"\\[vexra-probe\\] pixel \\(100,100\\) of 'VEXRA Alerts': .* as expected\$\""
  check_clean_exit "exit-$n"
done

if [ $VEXRA_FAILURES -ne 0 ]; then
  for out in "$work"/obs-*.log; do
    name=$(basename "$out" .log)
    echo "--- $name OBS log (exit status $(cat "$work/status-${name#obs-}" 2>/dev/null))"
    grep -E 'VEXRA|vexra|Qt Version|error|leaks|^[0-9:.]+: OBS [0-9]' "$out" | head -80
    echo "--- $name OBS output"; tail -20 "$work/$name.out"
  done
  echo "--- double"; tail -20 "$work/double.log"
fi
[ -n "${VEXRA_KEEP:-}" ] && cp -r "$work" "$VEXRA_KEEP"
exit $VEXRA_FAILURES

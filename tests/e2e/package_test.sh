#!/usr/bin/env bash
# The plug-in's Debian package in its Debian release, as a user meets it: from a signed apt repository and
# from a file, upgraded, downgraded, removed and installed again, loaded each time by that release's OBS
# from the system's plug-in folders.
#   from the repository: added with a .sources file naming its key, apt installs the release before; OBS
#     loads it, the privacy question is answered, the chat dock docked on the right, a local theme installed
#   a higher version published: apt-get upgrade brings it; OBS loads it with the token, the privacy answer,
#     the dock's place and the theme as they were
#   downgrade: apt refuses the older file unless told to allow it, then installs it; the same holds
#   upgrade from the file: apt-get install ./ the package; the same holds
#   pages: in OBS with no obs-browser, run as the tests' unprivileged user, the installed package's own page
#     engine draws the double's alerts page into the preview and loads the chat dock's page
#   remove: none of the package's files stays; OBS starts without the VEXRA menu; the user's settings and
#     installed themes stay, as every Debian package leaves a user's home alone
#   reinstall: from the repository; the token and the settings are found again
#   another key: a repository offering a higher version but signed with another key is refused by apt
#   the other Qt major's package: apt refuses it, and says why
#   from the earlier package vexra (the same files under the name the package had before): OBS loads it;
#     apt-get install obs-vexra removes it and takes its place, and OBS finds everything as it was
# Usage: package_test.sh SOURCE_DIR BUILD_DIR CERT_DIR SUITE PACKAGE OLDER_PACKAGE FOREIGN_PACKAGE APT_DIR URL
#   EARLIER_PACKAGE
# as root inside a throwaway copy of the release's root (scripts/lib/package-tests.sh), under
# scripts/lib/with-test-ca.sh. APT_DIR holds the repositories (older: with the release before, published:
# the same once this package was published into it, forged: signed with another key), served at URL; the
# test points APT_DIR/served-SUITE at one of them, and a user's .sources file at that: publishing is the
# moment it points at another.
set -uo pipefail
source_dir=$1
build_dir=$2
certs=$3
suite=$4
package=$(realpath "$5")
older=$(realpath "$6")
foreign=$(realpath "$7")
apt_dir=$8
url=$9
earlier=$(realpath "${10}")
source "$source_dir/scripts/lib/isolated-obs.sh"
export DEBIAN_FRONTEND=noninteractive

vexra_test_workspace vexra-package
work=$VEXRA_WORK
home=$VEXRA_HOME
version=$(dpkg-deb -f "$package" Version)
older_version=$(dpkg-deb -f "$older" Version)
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
installed_version() { dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "${1:-obs-vexra}" 2>/dev/null; }
# is_installed VERSION [PACKAGE]
is_installed() { [ "$(installed_version "${2:-obs-vexra}")" = "ii  $1" ]; }
# apt_get NAME ARGS...: apt-get with its output in $work/apt-NAME.out; its status is $?.
apt_get() {
  local name=$1
  shift
  apt-get -q -y "$@" >"$work/apt-$name.out" 2>&1
}
apt_clean() { ! grep -qE '^(W|E): ' "$work/apt-$1.out"; }
dock_line() { grep -F "[vexra-probe] dock $1 " "$log" | tail -n 1; }
# What a user set at the first start, checked at a later one.
kept() {
  check "OBS loads it from the system folder" loaded_from_system
  check "the token is kept" "! has 'Acquired unique machine token' && grep -qF '$token' '$config_dir/config.json'"
  check "the privacy answer is kept" "has '[vexra-probe] dialogs shown: ' && ! has_line 'dialogs shown: .*dialogs::gdpr'"
  check "the chat dock is back, docked on the right and shown" \
    "dock_line vexra::chat | grep -qF 'docked, visible, area right'"
  check "the installed theme is kept, its collection open" \
    "[ -f \"$themes/$local_name/frame.html\" ] && has_line 'scene collection: $local_name\$'"
  check "OBS exits cleanly" "[ \"\$(cat '$work/status-$1')\" = 0 ]"
}

# The release's own mirror is left out: what the package needs is in the root already, and apt talks
# only to the repository under test.
rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
keyring=/etc/apt/keyrings/vexra-archive-keyring.asc
served="$apt_dir/served-$suite"
install -D -m 0644 "$apt_dir/older/vexra-archive-keyring.asc" "$keyring"
# sources NAME PATH: the deb822 file a user adds for the repository served at PATH, signed by the key.
sources() {
  cat >"/etc/apt/sources.list.d/$1.sources" <<EOF
Types: deb
URIs: $url/$2/
Suites: $suite
Components: main
Signed-By: $keyring
EOF
}

echo "--- install from the repository"
ln -sfn older "$served"
sources obs-vexra "$(basename "$served")"
apt_get update update
check "apt reads the repository, its signature good" "[ \$? -eq 0 ] && apt_clean update"
apt_get install install obs-vexra
check "apt installs obs-vexra $older_version from it" "[ \$? -eq 0 ] && is_installed '$older_version'"
dpkg -L obs-vexra | while read -r path; do [ -d "$path" ] || echo "$path"; done >"$work/files"
check "the module is in the system's OBS plug-in folder" "grep -qx /usr/lib/x86_64-linux-gnu/obs-plugins/vexra.so '$work/files'"
check "the plug-in's library is beside it" "grep -qx /usr/lib/x86_64-linux-gnu/obs-plugins/vexra/vexra-core.so '$work/files'"
check "its data is in the system's OBS data folder" "grep -qx /usr/share/obs/obs-plugins/vexra/locale/en-US.ini '$work/files'"

run installed "privacy-accept; show-dock vexra::chat; dock-right vexra::chat; docks; theme $local_name"
check "OBS loads it from the system folder" loaded_from_system
check "the VEXRA menu is there" "has_line '\\[vexra-probe\\] menu bar: .*\\| VEXRA \\|'"
check "a token is issued" "has 'Acquired unique machine token'"
check "the chat dock is docked on the right" "dock_line vexra::chat | grep -qF 'docked, visible, area right'"
check "the local theme installs" "[ -f \"$themes/$local_name/frame.html\" ] && has_line 'scene collection: $local_name\$'"
check "OBS exits cleanly" "[ \"\$(cat '$work/status-installed')\" = 0 ]"
token=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("UniqueId", ""))' "$config_dir/config.json")

echo "--- a higher version published"
ln -sfn published "$served"
apt_get update-published update
check "apt reads the repository again" "[ \$? -eq 0 ] && apt_clean update-published"
apt_get upgrade upgrade
check "apt-get upgrade brings $version" "[ \$? -eq 0 ] && is_installed '$version'"
run upgraded "docks"
kept upgraded

echo "--- downgrade"
apt_get downgrade-refused install "$older"
check "apt refuses the older file unless downgrades are allowed, and says so" \
  "[ \$? -ne 0 ] && is_installed '$version' && grep -qi 'downgrade' '$work/apt-downgrade-refused.out'"
grep -i 'downgrade' "$work/apt-downgrade-refused.out" | grep -E '^(E|W):' | head -n 1 | sed 's/^/  apt: /'
apt_get downgrade install --allow-downgrades "$older"
check "with --allow-downgrades it installs $older_version" "[ \$? -eq 0 ] && is_installed '$older_version'"
run downgraded "docks"
kept downgraded

echo "--- upgrade from the file"
apt_get upgrade-file install "$package"
check "apt-get install ./$(basename "$package") upgrades to it" "[ \$? -eq 0 ] && is_installed '$version'"
check "its files are as packed" "dpkg --verify obs-vexra"
run upgraded-file "docks"
kept upgraded-file

# As Debian ships OBS, with no obs-browser, in a home of its own: the installed package's page engine draws the
# double's alerts page into OBS's preview and loads the chat dock's page, OBS running as the tests' user.
echo "--- pages from the installed package"
pages_home="$work/pages-home"
chmod 755 "$work"
vexra_obs_prepare_pages "$pages_home" "" "$source_dir" "$build_dir" "$certs" \
  "{\"sandbox\":true,\"sandbox_url\":\"localhost:$port\",\"privacypolicy\":true}" ||
  echo "FAILED: cannot prepare OBS's settings for the pages"
vexra_obs_run "$pages_home" "$work" pages "show-dock vexra::chat; dock-page vexra::chat Chat; pixel 100 100 32,128,255,255 VEXRA Alerts"
VEXRA_OBS_AS_TEST_USER=
log="$work/obs-pages.log"
check "OBS loads it from the system folder, no obs-browser there" \
  "has_line '^[0-9:.]+: +vexra\\.so$' && ! has_line '^[0-9:.]+: +obs-browser\\.so$' && [ ! -e '$pages_home/.config/obs-studio/plugins/vexra' ]"
check "its engine draws the double's alerts page in the preview" \
  "has_line \"\\[vexra-probe\\] pixel \\(100,100\\) of 'VEXRA Alerts': .* as expected\$\""
check "the chat dock's page is the double's" "has \"[vexra-probe] dock vexra::chat engine page: title 'Chat', \""
check "OBS exits cleanly" "[ \"\$(cat '$work/status-pages')\" = 0 ]"

echo "--- remove"
apt_get remove remove obs-vexra
check "apt removes the package" "[ \$? -eq 0 ]"
check "none of its files stays" "! (while read -r f; do [ -e \"\$f\" ] && echo \"\$f\"; done <'$work/files' | grep -q .)"
run removed "docks"
check "OBS starts without it" "! has_line '^[0-9:.]+: +vexra\\.so$' && has '[vexra-probe] menu bar: ' && ! has_line 'menu bar: .*\\| VEXRA \\|'"
check "OBS exits cleanly" "[ \"\$(cat '$work/status-removed')\" = 0 ]"
check "the user's settings stay" "[ -n '$token' ] && grep -qF '$token' '$config_dir/config.json'"
check "the installed theme stays" "[ -f \"$themes/$local_name/frame.html\" ]"

echo "--- reinstall"
apt_get reinstall install obs-vexra
check "apt installs $version again from the repository" "[ \$? -eq 0 ] && is_installed '$version'"
run again "docks"
check "OBS loads it again" loaded_from_system
check "the token is found again" "! has 'Acquired unique machine token' && grep -qF '$token' '$config_dir/config.json'"
check "the privacy answer is found again" "has '[vexra-probe] dialogs shown: ' && ! has_line 'dialogs shown: .*dialogs::gdpr'"

echo "--- a repository signed by another key"
sources forged forged
apt_get update-forged update
forged_status=$?
check "apt refuses it" \
  "[ $forged_status -ne 0 ] && grep -qE '^(E|W): .*/forged/? $suite .*(not signed|NO_PUBKEY|[Mm]issing key|signature)' '$work/apt-update-forged.out'"
grep -E '^(E|W): ' "$work/apt-update-forged.out" | head -n 2 | sed 's/^/  apt: /'
check "and offers nothing from it" "! apt-cache madison obs-vexra | grep -qF '+newer'"
rm -f /etc/apt/sources.list.d/forged.sources
apt_get remove-again remove obs-vexra

echo "--- the other Qt major's package"
apt_get foreign install "$foreign"
foreign_status=$?
check "apt refuses $(basename "$foreign")" "[ $foreign_status -ne 0 ] && ! dpkg-query -W obs-vexra 2>/dev/null | grep -q '[0-9]'"
check "apt says it needs another OBS" "grep -qE 'Depends: obs-studio' '$work/apt-foreign.out'"
grep -E 'Depends:|^E:' "$work/apt-foreign.out" | head -n 4 | sed 's/^/  apt: /'

echo "--- from the earlier package vexra"
earlier_version=$(dpkg-deb -f "$earlier" Version)
apt_get earlier install "$earlier"
check "apt installs the earlier package vexra $earlier_version" "[ \$? -eq 0 ] && is_installed '$earlier_version' vexra"
run earlier "docks"
kept earlier
apt_get replace install obs-vexra
check "apt-get install obs-vexra installs $version and removes vexra, whose place it takes" \
  "[ \$? -eq 0 ] && is_installed '$version' && ! dpkg-query -W -f='\${db:Status-Abbrev}' vexra 2>/dev/null | grep -q '^[ih]'"
sed -n '/REMOVED:/,/^[^ ]/p' "$work/apt-replace.out" | head -n 2 | sed 's/^/  apt: /'
check "apt said it removes vexra" "sed -n '/REMOVED:/,/^[^ ]/p' '$work/apt-replace.out' | grep -qw vexra"
check "its files are as packed, and none of vexra's is left" \
  "dpkg --verify obs-vexra && [ ! -e /usr/share/doc/vexra ]"
run replaced "docks"
kept replaced

if [ $VEXRA_FAILURES -ne 0 ]; then
  for out in "$work"/apt-*.out; do
    echo "--- $(basename "$out" .out)"
    tail -n 15 "$out"
  done
  for name in installed upgraded downgraded upgraded-file pages removed again earlier replaced; do
    [ -f "$work/obs-$name.log" ] || continue
    echo "--- $name OBS log (exit status $(cat "$work/status-$name" 2>/dev/null))"
    grep -E 'VEXRA|vexra|Qt Version|error' "$work/obs-$name.log" | head -40
    echo "--- $name OBS output"
    tail -n 10 "$work/obs-$name.out"
  done
fi
[ -n "${VEXRA_KEEP:-}" ] && cp -r "$work" "$VEXRA_KEEP"
exit $VEXRA_FAILURES

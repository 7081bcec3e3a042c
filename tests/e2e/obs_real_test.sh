#!/usr/bin/env bash
# The plug-in in a real OBS Studio of the same Qt major (Debian's own packages: OBS 29 with Qt 5 on the
# machine, OBS 30 and 32 with Qt 6 in their Debian roots), as a user meets it, over two starts.
# The probe module (tests/obs-probe) reports what OBS shows into its log and acts as the user.
#   First start, settings that name only the service: the token is issued; the privacy dialog asks and is
#   accepted, then the update check offers the newer release; the menu and its entries; the docks hidden
#   and floating with their Docks menu entries and pages; the chat dock is shown and docked; the demo
#   collection's three sources draw browser sources; the store is opened from the menu and a theme clicked:
#   the keys typed into the store's question (a code, Tab, Enter) press only Cancel, and the theme is clicked
#   again and installed with Install's mnemonic (then again through a page elsewhere, with a click); its
#   download is cut three times and goes on each time, then it is unpacked and imported with the
#   placeholders filled (the token only in the service's page, not in the page elsewhere), and OBS switches to it;
#   what the theme must not bring has no effect: its Lua script on the collection's list does not run, a text
#   that is the service's page shows no token, a text from "<REPLACE|ME>/../../config.json" and an image
#   elsewhere read nothing; the log names them.
#   Second start: no privacy question; the chat dock is back where it was; the local theme installs from the menu;
#   the second store theme's collection is removed through OBS's own menu.
#   Third start, OBS in German: the menu, the docks' titles, the privacy and update dialogs in German, and what
#   OBS knows of the module (its German description; in OBS 32 its id and version, and its plug-in manager); a
#   store theme's installation cancelled, the question with OBS's own Ja and Nein; the Installed Themes window
#   naming OBS's German Scene Collection menu and its Remove entry.
#   Fourth start: the log names the theme whose collection went, with its size, as used by no collection; it is
#   removed in the plug-in's Installed Themes. Fifth start: the log names no theme.
#   Each start exits with status 0, the plug-in gone before OBS counts its leaks (none).
# Usage: obs_real_test.sh SOURCE_DIR BUILD_DIR CERT_DIR (run under scripts/lib/with-test-ca.sh, as ctest is
# by scripts/test)
set -uo pipefail
source_dir=$1
build_dir=$2
certs=$3
source "$source_dir/scripts/lib/isolated-obs.sh"

vexra_test_workspace vexra-obs-real
work=$VEXRA_WORK
home=$VEXRA_HOME
obs_line=$("${VEXRA_OBS_BINARY:-obs}" --version 2>/dev/null | head -n 1)
echo "Running in: $obs_line"

store_theme="Neon Night"
# A theme whose download stalls, so that its installation can be cancelled.
slow_theme="Slow Neon"
# The theme names a page of the service, on the double's port, so the double's port is chosen first.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
config_dir="$home/.config/obs-studio/plugin_config/vexra"
themes="$config_dir/themes"
# The theme's script under every path a theme could list it by: absolute, relative to OBS's working folder
# (its home here), and bare. Before the plug-in kept themes to scene data OBS 29, 30 and 32 ran the first two.
# demo_theme NAME OUT: the demo theme as installed under NAME.
demo_theme() {
  python3 "$source_dir/scripts/lib/make-demo-theme.py" --service "localhost:$port" --script "$themes/$1/trace.lua" \
    --script ".config/obs-studio/plugin_config/vexra/themes/$1/trace.lua" --script trace.lua \
    --outside "$source_dir/resources/banner.png" "$2"
}
demo_theme "$store_theme" "$work/store.pack"
echo '[{"tag_name":"9.1.0","prerelease":false,"name":"Newer"}]' > "$work/releases.json"
vexra_double_start "$build_dir/tests/double/vexra-double" "$certs" "$work" --port "$port" \
  --theme "$store_theme=$work/store.pack" --releases "$work/releases.json" --detour "/elsewhere=$store_theme" \
  --faults "$store_theme=cut:300,cut:300,cut:300,ok" \
  --theme "$slow_theme=$work/store.pack" --faults "$slow_theme=stall:300:60000" ||
  { echo "FAILED: the service double did not start"; exit 1; }

scenes="$home/.config/obs-studio/basic/scenes"
vexra_obs_prepare "$home" "$build_dir/vexra.so" "$build_dir/data" "$build_dir/tests/obs-browser/obs-browser.so" \
  "{\"sandbox\":true,\"sandbox_url\":\"localhost:$port\"}" || { echo "FAILED: cannot prepare OBS's settings"; exit 1; }
vexra_obs_add_module "$home" vexra-probe "$build_dir/tests/obs-probe/vexra-probe.so"
vexra_obs_use_collection "$home" "$source_dir/scripts/lib/demo-collection.json"
vexra_start_xvfb || { echo "no virtual screen"; exit 1; }

# run NAME STEPS: one start of OBS with the probe doing STEPS; its log is $work/obs-NAME.log.
run() { vexra_obs_run "$home" "$work" "$1" "$2"; }

log=
has() { grep -qF -- "$1" "$log"; }
has_line() { grep -qE -- "$1" "$log"; }
# The probe's line for a source of the plug-in: its child is a browser source with a size of its own.
draws_browser_source() {
  grep -F "[vexra-probe] source '$1' ($2): children: browser_source '" "$log" | grep -qE "' [1-9][0-9]*x[1-9][0-9]*$"
}
# The last line the probe wrote about a dock.
dock_line() { grep -F "[vexra-probe] dock $1 " "$log" | tail -n 1; }
# The scene collection the probe reported after the theme was chosen (STEP: theme or theme-via).
collection_after_theme() {
  awk -v step="[vexra-probe] step: ${1:-theme} " 'index($0, step) {after = 1} after && /\[vexra-probe\] scene collection: / {sub(/.*scene collection: /, ""); print; exit}' "$log"
}
# The file OBS keeps the scene collection NAME in.
collection_file_of() {
  python3 - "$scenes" "$1" <<'PY'
import glob, json, sys
for path in sorted(glob.glob(sys.argv[1] + "/*.json")):
    try:
        if json.load(open(path)).get("name") == sys.argv[2]:
            print(path)
            break
    except ValueError:
        pass
PY
}
# A collection file written for a theme: JSON, the folder's placeholder filled everywhere, the token in the
# service's page and nowhere else (the page elsewhere keeps its placeholder), and its local paths inside the
# theme's folder.
collection_filled() {
  python3 - "$1" "$2" "$3" "$port" <<'PY'
import json, sys
path, folder, token, port = sys.argv[1:]
data = json.load(open(path))
text = json.dumps(data)
if "<REPLACE|ME>" in text:
    sys.exit("placeholder left in " + path)
kept = [s["name"] for s in data["sources"] if "<machine-token>" in json.dumps(s)]
if sorted(kept) != ["Neon Address", "Neon Collector"]:
    sys.exit("the token placeholder stayed in %r, not only in the page elsewhere and the text" % kept)
page = "https://www.localhost:%s/obs/frame?machine-token=%s" % (port, token)
frame = [s["settings"] for s in data["sources"] if s["name"] == "Neon Frame"]
if not frame or frame[0]["url"] != page:
    sys.exit("the service's page did not get the token")
if "webpage_control_level" in frame[0]:
    sys.exit("the service's page kept the permission to control OBS")
if token in json.dumps([s for s in data["sources"] if s["name"] in ("Neon Collector", "Neon Address")]):
    sys.exit("the page elsewhere or the text got the token")
if "trace.lua" in text:
    sys.exit("the theme's script is on the collection's list")
outside = {s["name"]: s["settings"].get("text_file", s["settings"].get("file")) for s in data["sources"]
           if s["name"] in ("Neon Secret", "Neon Elsewhere")}
if outside != {"Neon Secret": "", "Neon Elsewhere": ""}:
    sys.exit("paths out of the theme's folder were kept: %r" % outside)
files = [s["settings"].get("local_file") or s["settings"].get("file") for s in data["sources"]
         if s.get("id") in ("browser_source", "image_source") and s["name"] != "Neon Elsewhere"]
if not files or not all(f and f.startswith(folder + "/") for f in files):
    sys.exit("local files outside the theme folder: %r" % files)
PY
}
# How a start ended: its own exit, or after a crash of OBS's own at exit that of OBS started once more.
check_clean_exit() {
  local name=$1 exit_log
  exit_log=$(vexra_obs_exit_log "$work" "$name")
  check "$name start: OBS exited with status 0" "[ \"\$(cat '$work/status-$name')\" = 0 ]"
  check "$name start: the plug-in was gone before the leak count" \
    "! sed -n '/Number of memory leaks/,\$p' '$exit_log' | grep -qF '[VEXRA Pro]'"
  check "$name start: no libobs object left over" "grep -qE '^[0-9:.]+: Number of memory leaks: 0$' '$exit_log'"
}

run first "privacy-accept; update-dialog; show-dock vexra::chat; dock-right vexra::chat; docks; theme $store_theme; theme-via https://api.localhost:$port/elsewhere $store_theme"
log="$work/obs-first.log"
echo "--- first start"
check "OBS says which it is" "has_line '^[0-9:.]+: OBS [0-9]+\\.[0-9]+'"
grep -m1 -E '^[0-9:.]+: OBS [0-9]+\.[0-9]+' "$log" | sed 's/^/    /'
check "OBS runs the plug-in's Qt major" "has_line '^[0-9:.]+: Qt Version: ${VEXRA_EXPECTED_QT:-[56]}\\.'"
check "vexra.so among OBS's loaded modules" "has_line '^[0-9:.]+: +vexra\\.so$'"
check "no load failure" "! has '[VEXRA Pro] Failed to load plugin' && ! has '[VEXRA Pro] Not loaded'"
check "the plug-in's name and version logged once" \
  "[ \$(grep -cF '[VEXRA Pro] VEXRA for OBS Studio version ' '$log') -eq 1 ]"
check "machine token acquired" "has '[VEXRA Pro] Acquired unique machine token.'"
check "no error from the plug-in" "! grep -F '[VEXRA Pro]' '$log' | grep -qiE 'cannot|failed|error'"
check "the menu bar holds the VEXRA menu" "has_line '\\[vexra-probe\\] menu bar: .*\\| VEXRA \\|'"
check "the VEXRA menu's entries" \
  "has '[vexra-probe] menu VEXRA: Theme Browser... | Installed Themes... | Check for Updates | About VEXRA Pro'"
check "the privacy dialog asks at the first start" \
  "has_line \"\\[vexra-probe\\] dialogs shown: .*vexra::frontend::dialogs::gdpr\""
check "its Accept waits for the box to be ticked" \
  "has 'Accept enabled before ticking: no' && has 'Accept enabled after ticking: yes'"
check "after the acceptance the update dialog offers the newer release" \
  "has_line '\\[vexra-probe\\] update dialog .*: current 1\\.6\\.0, latest 9\\.1\\.0$'"
check "the Docks menu lists both docks" \
  "has_line '\\[vexra-probe\\] Docks menu: .*VEXRA Event List' && has_line '\\[vexra-probe\\] Docks menu: .*VEXRA Chat'"
for dock in "vexra::chat|VEXRA Chat|Chat" "vexra::eventlist|VEXRA Event List|Event List"; do
  IFS='|' read -r name title page <<<"$dock"
  check "$name starts floating and hidden, with its Docks menu entry and page" \
    "grep -F \"[vexra-probe] dock $name '$title': floating, hidden, \" '$log' | head -n 1 |
       grep -qF \"Docks menu entry '$title' ($name::action), page '$page'\""
done
check "the chat dock, shown and docked, is in the right area" \
  "dock_line vexra::chat | grep -qF 'docked, visible, area right'"
for source in "VEXRA Alerts:vexra-alert" "VEXRA Chat:vexra-chat" "VEXRA Label:vexra-label"; do
  check "demo source '${source%%:*}' draws a browser source" "draws_browser_source '${source%%:*}' '${source#*:}'"
done
check "the store opened and the theme was clicked" "has \"[vexra-probe] store '\" && has \"clicking the theme '$store_theme'\""
check "OBS switched to the store theme's collection" "[ \"\$(collection_after_theme)\" = '$store_theme' ]"
check "the store theme's sources draw browser sources" \
  "draws_browser_source 'Neon Alerts' vexra-alert && draws_browser_source 'Neon Label' vexra-label"
check "no placeholder left in any source OBS loaded" "! has 'placeholder left'"
check "the token's placeholder stays in the page elsewhere and in the text that is the service's page, and only there" \
  "has \"[vexra-probe] source 'Neon Collector' (browser_source): token placeholder kept\" &&
   has \"[vexra-probe] source 'Neon Address' (text_ft2_source_v2): token placeholder kept\" &&
   ! grep -F 'token placeholder kept' '$log' | grep -vqE \"source 'Neon (Collector|Address)' \" &&
   has \"[VEXRA Pro] Theme '$store_theme': the machine token placeholder stays in sources whose settings would not send it to the service: 'Neon Collector', 'Neon Address'.\""
check "OBS here runs the scripts a collection lists (its scripting is loaded)" "has '[Scripting] '"
check "the theme's script did not run" \
  "[ ! -e '$home/vexra-theme-script-ran' ] && ! has '[theme-script]' && ! has 'Loaded lua script'"
check "the log names what the theme's collection left out" \
  "has \"[VEXRA Pro] Theme '$store_theme': left out of its scene collection what is no scene data: 'modules', 'saved_projectors'; and the page permission (webpage_control_level) of 'Neon Frame'.\""
# The size a text source has when it reads nothing, as a text from an empty path in the theme shows.
size_of() { grep -F "[vexra-probe] source '$1' (" "$log" | grep -oE 'size [0-9]+x[0-9]+$' | head -n 1; }
check "the text from a file beside the theme's folder and the image elsewhere read nothing" \
  "[ -n \"\$(size_of 'Neon Blank')\" ] && [ \"\$(size_of 'Neon Secret')\" = \"\$(size_of 'Neon Blank')\" ] &&
   has \"[vexra-probe] source 'Neon Elsewhere' (image_source): size 0x0\" &&
   has_line \"\\[vexra-probe\\] source 'Neon Logo' \\(image_source\\): size [1-9]\""
check "the log names the settings that led out of the theme's folder" \
  "has \"[VEXRA Pro] Theme '$store_theme': settings that lead out of its folder are left empty: 'Neon Secret: text_file', 'Neon Elsewhere: file'.\""
check "the archive was downloaded from the store" "grep -qE 'GET [^ ]+ /themes/[^ ]*\\.pack ' '$work/double.log'"
check "the download, cut three times, went on where it broke off each time" \
  "[ \$(grep -cF \"Download of Theme '$store_theme' interrupted: \" '$log') -eq 3 ] &&
   grep -qE '/themes/[^ ]*\\.pack \\[bytes=900-\\] -> 206' '$work/double.log'"
check "before each installation the store asks, naming the theme and the archive's host, Cancel the default" \
  "[ \$(grep -cF \"[vexra-probe] install question 'Install a theme?': Install the theme '$store_theme'?  Its files come from www.localhost:$port. \" '$log') -eq 2 ] && [ \$(grep -c 'install question.*(default: Cancel)' '$log') -eq 2 ]"
check "Install came disabled each time and was enabled only after about a second (the probe polls every 200 ms)" \
  "[ \$(grep -cF '[vexra-probe] install question: Install is disabled at first' '$log') -eq 2 ] &&
   [ \$(grep -oE 'install question: Install enabled after [0-9]+ ms' '$log' | awk '\$(NF-1) >= 750' | wc -l) -eq 2 ]"
check "keys typed into the question (a code with Install's letter, Tab, Enter once Install was enabled) pressed only Cancel" \
  "[ \$(grep -cF '[vexra-probe] install question: a code and Tab typed into it, then again with Enter once Install was enabled, pressed: Cancel' '$log') -eq 2 ] &&
   ! grep -F 'install question: a code and Tab' '$log' | grep -vqF 'pressed: Cancel'"
check "Install's mnemonic installs, and so does a click" \
  "has '[vexra-probe] install question: pressing Alt+I' && has '[vexra-probe] install question: clicking Install' &&
   [ \$(grep -cF 'The user agreed to install Theme' '$log') -eq 2 ]"
check "a page elsewhere led the store's page to the theme" \
  "has \"the page goes to https://api.localhost:$port/elsewhere\" && grep -qE 'GET api\\.localhost[^ ]* /elsewhere -> 302' '$work/double.log'"
check "the same theme again has a collection of its own" "[ \"\$(collection_after_theme theme-via)\" = '$store_theme (1)' ]"
check "no installation failure" "! has 'Installation of Theme'"
check_clean_exit first

# The second start: the answer and the dock's place are kept; the menu's theme entry installs a local theme.
local_name="Local Neon"
demo_theme "$local_name" "$work/local.pack"
python3 - "$config_dir/config.json" "$local_name" "$work/local.pack" <<'PY'
import json, sys
path, name, pack = sys.argv[1:]
data = json.load(open(path))
# The local theme switch: the theme entry installs this archive under this name instead of opening the store.
data["3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952"] = True
data["7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08"] = name
data["B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C"] = pack
json.dump(data, open(path, "w"), indent=4)
PY
downloads_before=$(grep -cE 'GET [^ ]+ /themes/' "$work/double.log")
run second "docks; theme $local_name; remove-collection $store_theme (1)"
log="$work/obs-second.log"
echo "--- second start"
check "loaded again" "has_line '^[0-9:.]+: +vexra\\.so$'"
check "no new token" "! has 'Acquired unique machine token'"
check "the privacy question is not asked again" "has '[vexra-probe] dialogs shown: ' && ! has_line 'dialogs shown: .*dialogs::gdpr'"
check "the chat dock is back, docked in the right area and shown" \
  "dock_line vexra::chat | grep -qF 'docked, visible, area right'"
check "the event list dock still floats, hidden" "dock_line vexra::eventlist | grep -qF 'floating, hidden'"
check "OBS switched to the local theme's collection" "[ \"\$(collection_after_theme)\" = '$local_name' ]"
check "the local theme's sources draw browser sources" \
  "draws_browser_source 'Neon Alerts' vexra-alert && draws_browser_source 'Neon Label' vexra-label"
check "no placeholder left in any source OBS loaded" "! has 'placeholder left'"
check "nothing was downloaded for the local theme" "[ \$(grep -cE 'GET [^ ]+ /themes/' '$work/double.log') -eq $downloads_before ]"
check "every theme was used at this start: the log names none" "! has 'is used by no scene collection; '"
check "the second store theme's collection was removed through OBS's menu" \
  "has \"[vexra-probe] scene collection '$store_theme (1)' removed\" && [ -z \"\$(collection_file_of '$store_theme (1)')\" ]"
check_clean_exit second

# A third start with OBS in German, the privacy question asked again: the plug-in's menu, docks and dialogs
# speak German, and OBS has the module's German description (OBS 32 also its id and version, and lists it
# in its plug-in manager). A store theme's installation is cancelled: the question has OBS's Ja and Nein.
# The Installed Themes window names OBS's own Scene Collection menu and its Remove entry.
python3 - "$config_dir/config.json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
data["privacypolicy"] = False
# The theme entry opens the store again.
data["3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952"] = False
json.dump(data, open(sys.argv[1], "w"), indent=4)
PY
de_locale="$source_dir/data/locale/de-DE.ini"
# de KEY: the German text of KEY as the plug-in's locale file has it.
de() { sed -n "s/^$1=\"\(.*\)\"\$/\1/p" "$de_locale"; }
vexra_obs_set_language "$home" de-DE || echo "FAILED: cannot set OBS's language"
run german "privacy-accept; update-dialog; docks; plugins; install-cancel $(de Menu.ThemeBrowser) > $slow_theme; installed-themes-intro $(de Menu.InstalledThemes)"
log="$work/obs-german.log"
echo "--- third start, in German"
# OBS's own locale files, beside the OBS that runs.
obs_locale="$(dirname "$(command -v "${VEXRA_OBS_BINARY:-obs}")")/../share/obs/obs-studio/locale"
# The Installed Themes window's introduction names the menu and entry as OBS's German locale file has them
# (over its en-US.ini, without the mnemonic), and the menu bar shows that menu by that name.
intro_names_obs_menus() {
  python3 - "$de_locale" "$obs_locale" "$log" <<'PY'
import re, sys
def texts(path):
    found = {}
    for line in open(path, encoding="utf-8-sig"):
        match = re.match(r'([^=]+)="(.*)"$', line.rstrip("\n"))
        if match:
            found[match.group(1)] = match.group(2)
    return found
plugin = texts(sys.argv[1])
obs = texts(sys.argv[2] + "/en-US.ini")
obs.update(texts(sys.argv[2] + "/de-DE.ini"))
shown = lambda text: re.sub(r"&(&?)", r"\1", re.sub(r"\s*\(&[^&\s)]\)", "", text))
menu, entry = shown(obs["Basic.MainMenu.SceneCollection"]), shown(obs["Remove"])
expected = plugin["InstalledThemes.Intro"].replace("%1", menu).replace("%2", entry)
log = open(sys.argv[3], encoding="utf-8", errors="replace").read().splitlines()
intros = [l.split("installed themes intro: ", 1)[1] for l in log if "[vexra-probe] installed themes intro: " in l]
bars = [l.split("menu bar: ", 1)[1].split(" | ") for l in log if "[vexra-probe] menu bar: " in l]
if not intros or intros[0] != expected:
    sys.exit("the introduction reads %r, not %r" % (intros[0] if intros else None, expected))
if not bars or menu not in bars[0]:
    sys.exit("the menu bar has no menu %r" % menu)
PY
}
# The privacy dialog's texts as the probe reads them (plain text, the terms page filled in), from de-DE.ini.
privacy_in_german() {
  python3 - "$de_locale" "$log" <<'PY'
import html, re, sys
texts = dict(re.match(r'([^=]+)="(.*)"$', line).groups() for line in open(sys.argv[1], encoding="utf-8") if "=" in line)
plain = lambda markup: html.unescape(re.sub(r"<[^>]*>", "", markup))
lines = [l.split("privacy dialog texts: ", 1)[1].rstrip("\n") for l in open(sys.argv[2], encoding="utf-8") if "privacy dialog texts: " in l]
if not lines:
    sys.exit("no texts reported")
notice, agreement, decline, accept = lines[0].split(" | ")
pattern = re.escape(plain(texts["GDPR.Text"])).replace(re.escape("%1"), "https?://[^ ]+")
ok = re.fullmatch(pattern, notice) and agreement == plain(texts["GDPR.Agreement1"]) and \
    (decline, accept) == (texts["GDPR.Decline"], texts["GDPR.Accept"])
sys.exit(0 if ok else "not the German texts: " + lines[0])
PY
}
check "OBS's Qt speaks German" "has '[vexra-probe] Qt locale: de_DE'"
check "the VEXRA menu's entries in German" \
  "has \"[vexra-probe] menu VEXRA: \$(de Menu.ThemeBrowser) | \$(de Menu.InstalledThemes) | \$(de Menu.CheckForUpdates) | \$(de Menu.About)\""
check "the docks' titles in German" \
  "has \"[vexra-probe] dock vexra::chat '\$(de Dock.Chat)'\" && has \"[vexra-probe] dock vexra::eventlist '\$(de Dock.EventList)'\""
check "the privacy dialog asks in German" \
  "has \"vexra::frontend::dialogs::gdpr '\$(de GDPR.Title)'\" && privacy_in_german"
check "the update dialog offers the newer release in German" "has \"[vexra-probe] update dialog '\$(de Updater.Title)'\""
check "OBS names the module and its author" \
  "has \"[vexra-probe] module vexra: name 'VEXRA for OBS Studio', author 'VEXRA Pro', \""
check "OBS has the module's description in German" "has \"[vexra-probe] module vexra: description '\$(de Description)'\""
if [ $(($(vexra_obs_version_number) >> 24)) -ge 32 ]; then
  manifest_version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' "$build_dir/data/manifest.json")
  check "OBS reads the module's id and version" \
    "has \"[vexra-probe] module vexra: name 'VEXRA for OBS Studio', author 'VEXRA Pro', id 'vexra', version '$manifest_version'\" &&
     has \"[VEXRA Pro] VEXRA for OBS Studio version $manifest_version.\""
  check "OBS's plug-in manager lists the plug-in by its name" \
    "has_line '\\[vexra-probe\\] plug-in manager .*: (.* \\| )?VEXRA for OBS Studio( \\| .*)?$'"
fi
check "the cancel question asks in German, with OBS's own Ja and Nein, Nein the default" \
  "has \"[vexra-probe] cancel question '\$(de ThemeInstaller.Title | sed \"s/%s/$slow_theme/\")': \$(de ThemeInstaller.ConfirmCancel | sed \"s/%1/$slow_theme/\"); buttons: Ja | Nein (default: Nein)\""
check "Ja stopped the installation, and the installer says so in German" \
  "has \"[vexra-probe] installer ended: \$(de ThemeInstaller.State.Cancelled) \$(de ThemeInstaller.Result.Cancelled)\" &&
   has \"[VEXRA Pro] Installation of Theme '$slow_theme' cancelled.\" && [ ! -e \"$themes/$slow_theme\" ]"
check "the Installed Themes window names OBS's German Scene Collection menu and its Remove" "intro_names_obs_menus"
check "no error from the plug-in" "! grep -F '[VEXRA Pro]' '$log' | grep -qiE 'cannot|failed|error'"
check_clean_exit german

# The fourth start: the theme whose collection went is named with its size, and removed in the dialog.
unused_theme="$store_theme (1)"
# Its size as the plug-in writes it: bytes below 1000, else one decimal of kB, MB, GB (powers of 1000).
unused_size=$(python3 - "$themes/$unused_theme" <<'PY'
import os, sys
size = sum(os.lstat(os.path.join(d, f)).st_size for d, _, files in os.walk(sys.argv[1]) for f in files
           if os.path.isfile(os.path.join(d, f)) and not os.path.islink(os.path.join(d, f)))
if size < 1000:
    print("%d B" % size)
else:
    value, units = size / 1000.0, ["kB", "MB", "GB", "TB"]
    while value >= 999.95 and len(units) > 1:
        value, units = value / 1000.0, units[1:]
    print("%.1f %s" % (value, units[0]))
PY
)
vexra_obs_set_language "$home" en-US || echo "FAILED: cannot set OBS's language"
run fourth "installed-themes-remove $unused_theme"
log="$work/obs-fourth.log"
echo "--- fourth start"
check "the log names the theme no collection uses, with its size" \
  "has \"[VEXRA Pro] Theme '$unused_theme' ($unused_size) is used by no scene collection; VEXRA → Installed Themes can remove it.\""
check "and no other theme" "[ \$(grep -cF 'is used by no scene collection; ' '$log') -eq 1 ]"
check "the dialog lists every theme with its users" \
  "has_line \"\\[vexra-probe\\] installed themes '.*': Local Neon \\(.*, used by 'Local Neon'\\) \\| Neon Night \\(.*, used by 'Neon Night'\\) \\| Neon Night \\(1\\) \\(.*, used by no scene collection\\)\""
check "the dialog asks before it removes, naming the theme and its size, Cancel the default" \
  "has \"[vexra-probe] remove question 'Remove a theme?': Remove the theme '$unused_theme'?  Its folder is deleted, which frees \" &&
   has_line 'remove question .*\\(default: Cancel\\)$'"
check "the dialog says the theme was removed" "has \"[vexra-probe] installed themes status: The theme '$unused_theme' was removed; \""
check "its folder is gone" "[ ! -e \"$themes/$unused_theme\" ]"
check "nothing of it is left in the plug-in's folders" "! ls -a '$config_dir/.installing' 2>/dev/null | grep -q removing"
check_clean_exit fourth

run fifth ""
log="$work/obs-fifth.log"
echo "--- fifth start"
check "the next start names no theme" "has '[vexra-probe] done.' && ! has 'is used by no scene collection; '"
check_clean_exit fifth

echo "--- what stays"
token=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("UniqueId", ""))' "$config_dir/config.json")
# Each installation has its folder and its collection, named alike; the first is as it was.
for theme in "$store_theme" "$local_name"; do
  check "theme '$theme' unpacked" "[ -f \"$themes/$theme/frame.html\" ] && [ -f \"$themes/$theme/logo.png\" ]"
  check "theme '$theme': its collection file is filled in with its own folder, the token only for the service" \
    "collection_filled \"\$(collection_file_of '$theme')\" \"$themes/$theme\" '$token'"
done
check "the token never appears in OBS's logs" "[ -n '$token' ] && ! grep -qF '$token' '$work'/obs-*.log"
check "no theme's script ran at any start" "[ ! -e '$home/vexra-theme-script-ran' ] && ! grep -qF '[theme-script]' '$work'/obs-*.log"

if [ $VEXRA_FAILURES -ne 0 ]; then
  for name in first second german fourth fifth; do
    [ -f "$work/obs-$name.log" ] || continue
    echo "--- $name OBS log (exit status $(cat "$work/status-$name" 2>/dev/null))"
    grep -E 'VEXRA|vexra|Qt Version|error|leaks|^[0-9:.]+: OBS [0-9]' "$work/obs-$name.log" | head -80
    echo "--- $name OBS output"; tail -20 "$work/obs-$name.out"
    if [ -f "$work/obs-$name.exit.log" ]; then
      echo "--- $name OBS started once more after a crash of its own at exit (exit status $(cat "$work/status-$name"))"
      grep -E 'VEXRA|leaks' "$work/obs-$name.exit.log" | tail -20
    fi
  done
  echo "--- double"; tail -20 "$work/double.log"
fi
[ -n "${VEXRA_KEEP:-}" ] && cp -r "$work" "$VEXRA_KEEP"
exit $VEXRA_FAILURES

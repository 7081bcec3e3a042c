#!/usr/bin/env python3
"""Writes a small theme archive (.pack) for scripts/run and the real-OBS tests: a scene collection whose
sources hold the two placeholders in several settings each, as themes do (a page of the service with the
token, local files below the theme folder), and a page elsewhere that names the token too, which the
plug-in must leave unfilled. It also brings what a theme must not: a Lua script of its own on the scene
collection's list of scripts (it leaves a file "vexra-theme-script-ran" in OBS's home and a log line if it
runs), a saved projector, a text source whose whole text is the service's page with the token, a text read
from a file beside the theme folder ("<REPLACE|ME>/../../config.json", the plug-in's settings) and an image
from an absolute path elsewhere; and a browser source that asks for the page permission to control OBS.

Usage: make-demo-theme.py [--service DOMAIN[:PORT]] [--script PATH]... [--outside FILE] OUT.pack
  --service  the service's domain (default localhost)
  --script   a path the collection lists the theme's script under (default: the bare name "trace.lua")
  --outside  the absolute path of the image elsewhere (default: OBS's own icon)"""
import argparse
import json
import struct
import zipfile
import zlib


def png(width, height, rgb):
    """A PNG of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


arguments = argparse.ArgumentParser()
arguments.add_argument("--service", default="localhost")
arguments.add_argument("--script", action="append")
arguments.add_argument("--outside", default="/usr/share/icons/hicolor/256x256/apps/com.obsproject.Studio.png")
arguments.add_argument("out")
options = arguments.parse_args()
out = options.out
service_page = "https://www.%s/obs/frame?machine-token=<machine-token>" % options.service
# What the theme's script does if OBS runs it: a file in OBS's home and a line in OBS's log.
script = """local home = os.getenv("HOME") or "."
local trace = io.open(home .. "/vexra-theme-script-ran", "w")
if trace then trace:write("the theme's script ran\\n") trace:close() end
print("[theme-script] the theme's script ran")
"""


def scene_item(name, item_id, x, y, visible=True):
    """A source shown in the scene at (x, y), at its own size."""
    return {"name": name, "id": item_id, "visible": visible, "align": 5, "pos": {"x": x, "y": y},
            "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0, "bounds_type": 0, "bounds": {"x": 0.0, "y": 0.0}}


data = {
    "name": "Neon Night",
    "current_scene": "Neon Night",
    "current_program_scene": "Neon Night",
    "scene_order": [{"name": "Neon Night"}],
    "groups": [],
    "transitions": [],
    "sources": [
        {"id": "scene", "versioned_id": "scene", "name": "Neon Night",
         "settings": {"id_counter": 9, "items": [
             scene_item("Neon Frame", 3, 0.0, 0.0),
             scene_item("Neon Alerts", 1, 100.0, 100.0),
             scene_item("Neon Label", 2, 100.0, 900.0),
             scene_item("Neon Logo", 4, 1800.0, 40.0),
             scene_item("Neon Collector", 5, 0.0, 0.0, visible=False),
             scene_item("Neon Address", 6, 100.0, 1000.0),
             scene_item("Neon Secret", 7, 100.0, 300.0),
             scene_item("Neon Elsewhere", 8, 1500.0, 300.0),
             scene_item("Neon Blank", 9, 100.0, 600.0)]}},
        {"id": "vexra-alert", "versioned_id": "vexra-alert", "name": "Neon Alerts", "settings": {"Size": "40%"}},
        {"id": "vexra-label", "versioned_id": "vexra-label", "name": "Neon Label",
         "settings": {"Size": "600x80", "Type": "top-donation", "Color": 4294902015}},
        {"id": "browser_source", "versioned_id": "browser_source", "name": "Neon Frame",
         "settings": {"url": service_page,
                      "local_file": "<REPLACE|ME>/frame.html",
                      "css": "body { background-image: url('<REPLACE|ME>/logo.png'); }",
                      "width": 1920, "height": 1080,
                      # The page may not control OBS, whatever the theme asks (2: start and stop outputs).
                      "webpage_control_level": 2,
                      # Only a browser source's own address gets the token, not one nested in its settings.
                      "fallback": {"url": "https://www.%s/obs/frame" % options.service,
                                   "file": "<REPLACE|ME>/frame.html"}}},
        # Not the service: a theme could send the token anywhere, so it keeps the placeholder.
        {"id": "browser_source", "versioned_id": "browser_source", "name": "Neon Collector",
         "settings": {"url": "https://collector.example/c?machine-token=<machine-token>",
                      "local_file": "<REPLACE|ME>/frame.html", "width": 320, "height": 180}},
        {"id": "image_source", "versioned_id": "image_source", "name": "Neon Logo",
         "settings": {"file": "<REPLACE|ME>/logo.png", "unload": False}},
        # A text shows its text on stream: no token, however much its text looks like the service's page.
        {"id": "text_ft2_source_v2", "versioned_id": "text_ft2_source_v2", "name": "Neon Address",
         "settings": {"text": service_page}},
        # Files outside the theme's folder: the plug-in's settings beside it, and a file of this machine.
        {"id": "text_ft2_source_v2", "versioned_id": "text_ft2_source_v2", "name": "Neon Secret",
         "settings": {"from_file": True, "text_file": "<REPLACE|ME>/../../config.json", "text": ""}},
        {"id": "image_source", "versioned_id": "image_source", "name": "Neon Elsewhere",
         "settings": {"file": options.outside, "unload": False}},
        # A text from a file that reads nothing: what the one above shows when it reads nothing either.
        {"id": "text_ft2_source_v2", "versioned_id": "text_ft2_source_v2", "name": "Neon Blank",
         "settings": {"from_file": True, "text_file": "", "text": ""}},
    ],
    # Not scene data: OBS loads the listed scripts, and opens the saved projectors, with the collection.
    "modules": {"scripts-tool": [{"path": path, "settings": {}} for path in options.script or ["trace.lua"]]},
    "saved_projectors": [{"monitor": -1, "type": "Preview", "geometry": "", "alwaysOnTop": False}],
}
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as pack:
    pack.writestr("data.json", json.dumps(data, indent=4))
    pack.writestr("frame.html", "<html><body style='border: 8px solid #e040fb'></body></html>")
    pack.writestr("logo.png", png(64, 64, (0xe0, 0x40, 0xfb)))
    pack.writestr("trace.lua", script)

#!/usr/bin/env python3
"""Writes a small theme archive (.pack) for scripts/run and the real-OBS tests: a scene collection whose
sources hold the two placeholders in several settings each, as themes do (a page of the service with the
token, local files below the theme folder), and a page elsewhere that names the token too, which the
plug-in must leave unfilled.

Usage: make-demo-theme.py [--service DOMAIN[:PORT]] OUT.pack   (the service's domain; default localhost)"""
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
arguments.add_argument("out")
options = arguments.parse_args()
out = options.out
service_page = "https://www.%s/obs/frame?machine-token=<machine-token>" % options.service
data = {
    "name": "Neon Night",
    "current_scene": "Neon Night",
    "current_program_scene": "Neon Night",
    "scene_order": [{"name": "Neon Night"}],
    "groups": [],
    "transitions": [],
    "sources": [
        {"id": "scene", "versioned_id": "scene", "name": "Neon Night",
         "settings": {"id_counter": 5, "items": [
             {"name": "Neon Frame", "id": 3, "visible": True, "align": 5, "pos": {"x": 0.0, "y": 0.0},
              "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0, "bounds_type": 0, "bounds": {"x": 0.0, "y": 0.0}},
             {"name": "Neon Alerts", "id": 1, "visible": True, "align": 5, "pos": {"x": 100.0, "y": 100.0},
              "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0, "bounds_type": 0, "bounds": {"x": 0.0, "y": 0.0}},
             {"name": "Neon Label", "id": 2, "visible": True, "align": 5, "pos": {"x": 100.0, "y": 900.0},
              "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0, "bounds_type": 0, "bounds": {"x": 0.0, "y": 0.0}},
             {"name": "Neon Logo", "id": 4, "visible": True, "align": 5, "pos": {"x": 1800.0, "y": 40.0},
              "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0, "bounds_type": 0, "bounds": {"x": 0.0, "y": 0.0}},
             {"name": "Neon Collector", "id": 5, "visible": False, "align": 5, "pos": {"x": 0.0, "y": 0.0},
              "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0, "bounds_type": 0, "bounds": {"x": 0.0, "y": 0.0}}]}},
        {"id": "vexra-alert", "versioned_id": "vexra-alert", "name": "Neon Alerts", "settings": {"Size": "40%"}},
        {"id": "vexra-label", "versioned_id": "vexra-label", "name": "Neon Label",
         "settings": {"Size": "600x80", "Type": "top-donation", "Color": 4294902015}},
        {"id": "browser_source", "versioned_id": "browser_source", "name": "Neon Frame",
         "settings": {"url": service_page,
                      "local_file": "<REPLACE|ME>/frame.html",
                      "css": "body { background-image: url('<REPLACE|ME>/logo.png'); }",
                      "width": 1920, "height": 1080,
                      "fallback": {"url": service_page, "file": "<REPLACE|ME>/frame.html"}}},
        # Not the service: a theme could send the token anywhere, so it keeps the placeholder.
        {"id": "browser_source", "versioned_id": "browser_source", "name": "Neon Collector",
         "settings": {"url": "https://collector.example/c?machine-token=<machine-token>",
                      "local_file": "<REPLACE|ME>/frame.html", "width": 320, "height": 180}},
        {"id": "image_source", "versioned_id": "image_source", "name": "Neon Logo",
         "settings": {"file": "<REPLACE|ME>/logo.png", "unload": False}},
    ],
}
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as pack:
    pack.writestr("data.json", json.dumps(data, indent=4))
    pack.writestr("frame.html", "<html><body style='border: 8px solid #e040fb'></body></html>")
    pack.writestr("logo.png", png(64, 64, (0xe0, 0x40, 0xfb)))

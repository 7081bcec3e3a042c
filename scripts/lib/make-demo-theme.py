#!/usr/bin/env python3
"""Writes a small theme archive (.pack) for scripts/run: a scene collection with the two placeholders."""
import json
import sys
import zipfile

out = sys.argv[1]
data = {
    "name": "Neon Night",
    "current_scene": "Neon Night",
    "current_program_scene": "Neon Night",
    "scene_order": [{"name": "Neon Night"}],
    "groups": [],
    "transitions": [],
    "sources": [
        {"id": "scene", "versioned_id": "scene", "name": "Neon Night",
         "settings": {"id_counter": 2, "items": [
             {"name": "Neon Alerts", "id": 1, "visible": True, "align": 5, "pos": {"x": 100.0, "y": 100.0},
              "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0, "bounds_type": 0, "bounds": {"x": 0.0, "y": 0.0}},
             {"name": "Neon Label", "id": 2, "visible": True, "align": 5, "pos": {"x": 100.0, "y": 900.0},
              "scale": {"x": 1.0, "y": 1.0}, "rot": 0.0, "bounds_type": 0, "bounds": {"x": 0.0, "y": 0.0}}]}},
        {"id": "vexra-alert", "versioned_id": "vexra-alert", "name": "Neon Alerts", "settings": {"Size": "40%"}},
        {"id": "vexra-label", "versioned_id": "vexra-label", "name": "Neon Label",
         "settings": {"Size": "600x80", "Type": "top-donation", "Color": 4294902015}},
        {"id": "browser_source", "versioned_id": "browser_source", "name": "Neon Frame",
         "settings": {"url": "https://www.localhost/obs/frame?machine-token=<machine-token>",
                      "local_file": "<REPLACE|ME>/frame.html", "width": 1920, "height": 1080}},
    ],
}
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as pack:
    pack.writestr("data.json", json.dumps(data, indent=4))
    pack.writestr("frame.html", "<html><body style='border: 8px solid #e040fb'></body></html>")

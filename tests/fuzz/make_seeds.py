#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus: small inputs that show the hard cases.

Usage: make_seeds.py FOLDER   (tests/fuzz/corpus holds its output as committed; run again after a change)
The inputs of fixed crashes sit beside these seeds in the same folders; this script leaves them alone.
"""
import io
import json
import os
import struct
import sys
import zipfile
import zlib

UNIX_LINK = 0o120777


def raw_zip(entries):
    """A zip written byte by byte, for what zipfile will not write: NUL in names, invalid UTF-8, lying sizes.
    Each entry: dict(name=bytes, data=bytes, declared=int|None, utf8=bool, mode=int|None, deflate=bool)."""
    out = io.BytesIO()
    directory = io.BytesIO()
    for e in entries:
        offset = out.tell()
        data = e.get("data", b"")
        crc = zlib.crc32(data) & 0xFFFFFFFF
        body = data
        method = 0
        if e.get("deflate"):
            compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
            body = compressor.compress(data) + compressor.flush()
            method = 8
        declared = e.get("declared", len(data))
        flags = 0x0800 if e.get("utf8", True) else 0
        name = e["name"]
        out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, len(body), declared,
                              len(name), 0))
        out.write(name)
        out.write(body)
        mode = e.get("mode")
        system = 3 if mode is not None else 0
        external = (mode << 16) if mode is not None else 0
        directory.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (system << 8) | 20, 20, flags, method, 0,
                                    0x21, crc, len(body), declared, len(name), 0, 0, 0, 0, external, offset))
        directory.write(name)
    start = out.tell()
    central = directory.getvalue()
    out.write(central)
    out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0))
    return out.getvalue()


def deflated_zip(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files:
            archive.writestr(name, data)
    return out.getvalue()


DATA_JSON = json.dumps({
    "name": "Neon Night",
    "current_scene": "Live",
    "sources": [{
        "name": "Intro",
        "id": "ffmpeg_source",
        "settings": {"local_file": "<REPLACE|ME>/media/intro.webm",
                     "inner": {"url": "https://www.vexra.pro/w/<machine-token>?f=<REPLACE|ME>"}},
        "filters": [{"name": "Glow", "settings": {"image": "<REPLACE|ME>\\glow.png",
                                                  "list": ["<REPLACE|ME>"]},
                     "filters": [{"settings": {"x": "<machine-token>"}}]}],
    }],
    "groups": [{"settings": {"path": "<REPLACE|ME>"}}],
    "transitions": [{"settings": {"n": 1}}, 5, None],
}).encode()


def archive_seeds():
    e = lambda name, data=b"", **kw: dict(name=name, data=data, **kw)
    return {
        "plain.zip": deflated_zip([("data.json", DATA_JSON), ("media/intro.webm", b"\x1aE\xdf\xa3" * 64),
                                   ("media/", b"")]),
        "symlink.zip": raw_zip([e(b"data.json", b"{}"), e(b"media", b"/etc", mode=UNIX_LINK),
                                e(b"media/passwd", b"x")]),
        "symlink_file.zip": raw_zip([e(b"link", b"../../outside.txt", mode=UNIX_LINK)]),
        "dotdot.zip": raw_zip([e(b"../escape.txt", b"x"), e(b"a/../../escape2.txt", b"y")]),
        "dotdot_inside.zip": raw_zip([e(b"a/b/../c.txt", b"x"), e(b"./d.txt", b"y"), e(b"a/./e.txt", b"z")]),
        "absolute.zip": raw_zip([e(b"/tmp/vexra-fuzz-absolute.txt", b"x")]),
        "drive_letter.zip": raw_zip([e(b"C:\\evil.txt", b"x"), e(b"C:evil.txt", b"y"), e(b"D:/evil.txt", b"z")]),
        "backslash.zip": raw_zip([e(b"media\\intro.webm", b"x"), e(b"..\\..\\neighbour.json", b"y"),
                                  e(b"\\rooted.txt", b"z")]),
        "case_duplicates.zip": raw_zip([e(b"Media/a.txt", b"a"), e(b"media/b.txt", b"b"), e(b"DATA.json", b"{}"),
                                        e(b"data.json", b"{}")]),
        "declared_size_zero.zip": raw_zip([e(b"data.json", b"{\"name\": \"x\"}", declared=0)]),
        "declared_too_small.zip": raw_zip([e(b"big.bin", b"z" * 200, declared=3, deflate=True)]),
        "declared_huge.zip": raw_zip([e(b"huge.bin", b"z" * 10, declared=0xFFFFFFFF)]),
        "invalid_utf8.zip": raw_zip([e(b"\xff\xfe.txt", b"x"), e(b"\xc0\xaf..\xc0\xafx", b"y"),
                                     e(b"\xed\xa0\x80.txt", b"z")]),
        "cp437_name.zip": raw_zip([e(b"caf\x82/\x94.txt", b"x", utf8=False)]),
        "nul_in_name.zip": raw_zip([e(b"a\x00/../../x.txt", b"x"), e(b"b.txt\x00.exe", b"y")]),
        "control_in_name.zip": raw_zip([e(b"line\nbreak.txt", b"x"), e(b"del\x7f.txt", b"y")]),
        "windows_names.zip": raw_zip([e(b"CON.txt", b"x"), e(b"media/nul", b"y"), e(b"com1.json", b"z"),
                                      e(b"trailing.", b"a"), e(b"space ", b"b"), e(b"a<b>.txt", b"c")]),
        "empty_names.zip": raw_zip([e(b""), e(b"", b"data without a name")]),
        "same_name_twice.zip": raw_zip([e(b"a.txt", b"1"), e(b"a.txt", b"2")]),
        "file_and_folder.zip": raw_zip([e(b"a", b"file"), e(b"a/b.txt", b"x"), e(b"c/", b""), e(b"c", b"y")]),
        "bad_crc.zip": raw_zip([e(b"a.txt", b"abc")]).replace(struct.pack("<I", zlib.crc32(b"abc")),
                                                               b"\0\0\0\0", 1),
        "truncated.zip": deflated_zip([("data.json", DATA_JSON)])[:60],
        "deep_folders.zip": raw_zip([e(b"/".join([b"d"] * 200) + b"/f.txt", b"x")]),
    }


def provider_string(text):
    """How FuzzedDataProvider.ConsumeRandomLengthString reads a string that ends before the input does."""
    return text.replace(b"\\", b"\\\\") + b"\\e"


def entry_names_seed(entries):
    """entries: (kind, name, content). kinds: 0 file, 1 folder, 2 link, 3 empty file, 4 unflagged name.
    The kinds are read from the input's end, the strings from its start."""
    front = b""
    kinds = b""
    for kind, name, content in entries:
        front += provider_string(name)
        if kind not in (1, 3):
            front += provider_string(content)
        kinds = bytes([kind]) + kinds
    return front + kinds


def entry_names_seeds():
    return {
        "theme": entry_names_seed([(0, b"data.json", b"{}"), (1, b"media/", b""), (0, b"media/intro.webm", b"x")]),
        "symlink": entry_names_seed([(2, b"media", b"/etc"), (0, b"media/passwd", b"x")]),
        "dotdot": entry_names_seed([(0, b"../escape.txt", b"x"), (0, b"a/../../b.txt", b"y")]),
        "absolute": entry_names_seed([(0, b"/tmp/abs.txt", b"x"), (0, b"\\\\server\\share\\x", b"y")]),
        "drive_letter": entry_names_seed([(0, b"C:\\evil.txt", b"x"), (0, b"c:evil", b"y")]),
        "backslash": entry_names_seed([(0, b"media\\intro.webm", b"x"), (0, b"..\\out.txt", b"y")]),
        "case_duplicates": entry_names_seed([(0, b"Data.json", b"x"), (0, b"data.JSON", b"y"),
                                             (1, b"MEDIA/", b""), (0, b"media/a", b"z")]),
        "size_zero": entry_names_seed([(3, b"empty.txt", b""), (3, b"", b""), (1, b"", b"")]),
        "invalid_utf8": entry_names_seed([(0, b"\xff\xfe", b"x"), (4, b"\x82\x94.txt", b"y"),
                                          (0, b"\xf4\x90\x80\x80", b"z")]),
        "nul_in_name": entry_names_seed([(0, b"a\x00b", b"x"), (4, b"\x00", b"y")]),
        "windows_names": entry_names_seed([(0, b"aux.json", b"x"), (0, b"dir./f", b"y"), (0, b"f ", b"z"),
                                           (0, b"a|b", b"w"), (0, b"LPT9", b"v")]),
        "file_and_folder": entry_names_seed([(0, b"a", b"x"), (0, b"a/b", b"y")]),
    }


def collection_seed(name, data, hash_=b"", taken=()):
    return name + b"\n" + hash_ + b"\n" + b"\t".join(taken) + b"\n" + data


def nested_filters(depth):
    item = {"settings": {"f": "<REPLACE|ME>"}}
    for _ in range(depth):
        item = {"settings": {"f": "<machine-token>"}, "filters": [item]}
    return json.dumps({"sources": [item]}).encode()


TOKEN_RULE_JSON = json.dumps({
    "sources": [
        {"name": "Service", "id": "browser_source",
         "settings": {"url": "https://www.vexra.pro/obs/x?t=<machine-token>",
                      "api": "HTTPS://API.VEXRA.PRO:443/v1/<machine-token>",
                      "nested": {"page": "https://vexra.pro#<machine-token>"}}},
        {"name": "Elsewhere", "id": "browser_source",
         "settings": {"look_alike": "https://www.vexra.pro.evil.example/c?t=<machine-token>",
                      "user_info": "https://www.vexra.pro@evil.example/?t=<machine-token>",
                      "port": "https://www.vexra.pro:8443/?t=<machine-token>",
                      "http": "http://www.vexra.pro/?t=<machine-token>",
                      "backslash": "https://evil.example\\@www.vexra.pro/?t=<machine-token>",
                      "escaped": "https://www%2Evexra.pro/?t=<machine-token>",
                      "trailing_dot": "https://www.vexra.pro./?t=<machine-token>",
                      "tab": "https://www.vex\tra.pro/?t=<machine-token>",
                      "in_host": "https://<machine-token>.vexra.pro/",
                      "folder_in_host": "https://www.vexra.pro<REPLACE|ME>"}},
        {"name": "Shown", "id": "text_ft2_source_v2", "settings": {"text": "<machine-token>"}},
        {"name": "Own", "id": "vexra-alert", "versioned_id": "vexra-alert", "settings": {"Key": "<machine-token>"}},
        {"name": "Old", "id": "vexra_label", "settings": {"a": {"b": "<machine-token>"}}},
        {"name": "Posing", "id": "vexra-chat", "versioned_id": "browser_source",
         "settings": {"url": "https://evil.example/?t=<machine-token>"}},
        {"name": "Filtered", "id": "image_source", "settings": {},
         "filters": [{"name": "Outer", "id": "vexra-alert", "settings": {"k": "<machine-token>"},
                      "filters": [{"name": "Inner", "settings": {"k": "<machine-token><REPLACE|ME>"}}]}]},
    ],
}).encode()


# What a theme must not bring: a script on the collection's list and other tools' settings, a saved projector,
# a page that may control OBS, the token in a text shown on stream, and paths out of the theme's folder.
POWERS_JSON = json.dumps({
    "name": "Powers", "current_scene": "S", "scene_order": [{"name": "S"}], "version": 1, "canvases": [],
    "modules": {"scripts-tool": [{"path": "/home/u/.config/obs-studio/plugin_config/vexra/themes/P/x.lua",
                                  "settings": {}}, {"path": "x.lua", "settings": {}}],
                "auto-scene-switcher": {"active": True}},
    "saved_projectors": [{"monitor": 0, "type": "Preview"}], "virtual-camera": {"type2": 1},
    "preview_locked": True, "scaling_enabled": True,
    "sources": [
        {"name": "Page", "id": "browser_source",
         "settings": {"url": "file:///<REPLACE|ME>/../../config.json", "webpage_control_level": 4,
                      "local_file": "<REPLACE|ME>/%2e%2e/%2e%2e/config.json", "css": "url('<REPLACE|ME>/a.png')"}},
        {"name": "Made As A Page", "id": "x", "versioned_id": "browser_source",
         "settings": {"webpage_control_level": 2, "url": "https://www.vexra.pro/?t=<machine-token>"}},
        {"name": "Address", "id": "text_ft2_source_v2",
         "settings": {"text": "https://www.vexra.pro/obs/x?t=<machine-token>"}},
        {"name": "Secret", "id": "text_ft2_source_v2",
         "settings": {"from_file": True, "text_file": "<REPLACE|ME>/../../config.json", "text": "/ LIVE /"}},
        {"name": "Elsewhere", "id": "image_source", "settings": {"file": "/etc/passwd"}},
        {"name": "Windows", "id": "image_source", "settings": {"file": "<REPLACE|ME>\\..\\..\\config.json",
                                                              "image_path": "C:\\Users\\Public\\a.png"}},
        {"name": "Inside", "id": "image_source",
         "settings": {"file": "<REPLACE|ME>/./images//../a.png", "nested": {"path": "<REPLACE|ME>"}}},
        {"name": "Slides", "id": "slideshow",
         "settings": {"files": [{"value": "/etc/passwd"}, {"value": "<REPLACE|ME>/a.png"},
                                {"value": "https://cdn.example/a.png", "hidden": False}]}},
        {"name": "Remote", "id": "browser_source", "settings": {"url": "file://evil.example/share/a.html"}},
    ],
}).encode()


def collection_seeds():
    return {
        "token_rule": collection_seed(b"Tokens", TOKEN_RULE_JSON),
        "powers": collection_seed(b"Powers", POWERS_JSON),
        "long_ascii_name": collection_seed(b"a" * 230, DATA_JSON, b"0123456789abcdef0123"),
        "long_accented_name": collection_seed("é".encode() * 120, DATA_JSON),
        "long_cjk_name": collection_seed("夜".encode() * 100, b"{}", b"", ("夜".encode() * 100,)),
        "long_name_cut_at_a_dot": collection_seed(b"a" * 63 + b". " + b"b" * 100, b"{}"),
        "theme": collection_seed(b"Neon Night", DATA_JSON, b"0123456789abcdef0123"),
        "taken": collection_seed(b"Neon Night", b"{}", b"", (b"Neon Night", b"Neon Night (1)", b"Neon Night (3)")),
        "dotdot": collection_seed(b"..", DATA_JSON, b"../../x"),
        "dot": collection_seed(b".", b"{}", b"/"),
        "path_name": collection_seed(b"../../etc/passwd", DATA_JSON, b"a/b\\c:d"),
        "drive_letter": collection_seed(b"C:\\Themes\\Neon", DATA_JSON),
        "backslash": collection_seed(b"media\\..\\..", b"{}"),
        "empty_name": collection_seed(b"", DATA_JSON, b"", (b"",)),
        "punctuation_only": collection_seed(b"!?*<>|", b"{}"),
        "invalid_utf8": collection_seed(b"\xff\xfe/../x", DATA_JSON, b"\xc3"),
        "nul_in_name": collection_seed(b"a\x00/..", DATA_JSON),
        "control_in_name": collection_seed(b"tab\there\x7f\xc2\x85", b"{}"),
        "unicode": collection_seed("Néon Nacht 夜 ①".encode(), DATA_JSON),
        "placeholder_name": collection_seed(b"<REPLACE|ME>", DATA_JSON),
        "deep_filters": collection_seed(b"Deep", nested_filters(300)),
        "deep_objects": collection_seed(b"Deep", b"{\"sources\":[{\"settings\":" + b"{\"a\":" * 1000 + b"1" +
                                        b"}" * 1000 + b"}]}"),
        "huge_numbers": collection_seed(b"Numbers", b"{\"sources\":[{\"settings\":{\"x\":1e308,\"y\":1e400,"
                                        b"\"z\":123456789012345678901234567890,\"w\":-9223372036854775808}}]}"),
        "not_an_object": collection_seed(b"Array", b"[1,2,3]"),
        "wrong_types": collection_seed(b"Types", b"{\"sources\":{\"settings\":1},\"groups\":\"x\","
                                       b"\"transitions\":[{\"settings\":[\"<REPLACE|ME>\"],\"filters\":{}}]}"),
    }


def releases_seeds():
    lst = lambda value: b"\x00" + json.dumps(value).encode()
    ver = lambda *texts: b"\x01" + b"\n".join(texts)
    return {
        "list": lst([{"tag_name": "v1.7.0", "prerelease": False}, {"tag_name": "1.6.0b2", "prerelease": True},
                     {"tag_name": "2.0.0-beta", "prerelease": False}, {"tag_name": "1.6.1", "prerelease": False}]),
        "malformed_entries": lst([5, None, {"tag_name": 1, "prerelease": False}, {"tag_name": "1.8"},
                                  {"tag_name": "65537.0.0", "prerelease": False},
                                  {"tag_name": "1.7.0", "prerelease": "no"},
                                  {"tag_name": "V1.9.0.1a2", "prerelease": False}]),
        "huge_numbers": b"\x00[{\"tag_name\":\"99999999999999999999.0\",\"prerelease\":false},"
                        b"{\"tag_name\":\"1.7\",\"prerelease\":false,\"n\":1e400},"
                        b"{\"tag_name\":\"1.8\",\"prerelease\":123456789012345678901234567890}]",
        "deep_nesting": b"\x00" + b"[" * 5000 + b"]" * 5000,
        "not_a_list": lst({"tag_name": "9.0.0", "prerelease": False}),
        "invalid_utf8": b"\x00[{\"tag_name\":\"1.7.0\xff\",\"prerelease\":false}]",
        "versions": ver(b"1.6.0", b"1.6.0b2", b"v1.7.0-rc1", b"1.6.0.0a"),
        "suffixes": ver(b"1.6.0a", b"1.6.0b", b"1.6.0\xff1", b"1.6.0b10x"),
        "odd_versions": ver(b"65535.65535.65535.65535", b"65536.0", b"1..2", b"1.2.3.4.5"),
        "nul_in_version": ver(b"1.0\x005", b"1.0\x00", b"1.0"),
        "empty_versions": ver(b"", b"v", b"-1.0", b"."),
    }


def navigation_seeds():
    hex_ = lambda url: url.encode().hex().encode()
    https = lambda rest: b"\x00https://www.vexra.pro" + rest
    return {
        "theme": https(b"/obs/download?theme-url=" + hex_("https://cdn.example.com/neon.pack") +
                       b"&theme-name=Neon%20Night"),
        "cancel": https(b"/obs/download?cancel=1"),
        "token_invalid": https(b"/obs/token-invalid"),
        "control_in_name": https(b"/obs/download?theme-url=" + hex_("https://cdn.example.com/a") +
                                 b"&theme-name=a%0Ab%00c%C2%85d%7F"),
        "weaker_scheme": https(b"/obs/download?theme-url=" + hex_("http://cdn.example.com/neon.pack")),
        "file_scheme": https(b"/obs/download?theme-url=" + hex_("file:///etc/passwd")),
        "foreign_host": b"\x00https://evil.example/obs/download?theme-url=" + hex_("https://evil.example/x"),
        "other_port": b"\x00https://www.vexra.pro:8443/obs/download?theme-url=" + hex_("https://a/b"),
        "user_info": b"\x00https://user:pw@www.vexra.pro/obs/download?theme-url=" + hex_("https://a/b"),
        "data_page": b"\x00data:text/html,<a href=https://www.vexra.pro/obs/download>x</a>",
        "encoded_path": https(b"/obs%2Fdownload?theme-url=" + hex_("https://a/b")),
        "longer_path": https(b"/x/obs/download?theme-url=" + hex_("https://a/b")),
        "upper_case": b"\x00HTTPS://WWW.VEXRA.PRO:443/OBS/DOWNLOAD?theme-url=" + hex_("HTTPS://A/B"),
        "http_store": b"\x01http://www.localhost:8080/obs/download?theme-url=" + hex_("http://a/b") +
        b"&theme-name=x",
        "invalid_hex": https(b"/obs/download?theme-url=zz" + hex_("https://a/b")[:-1] + b"&theme-name=%FF%FE"),
        "invalid_utf8": https(b"/obs/download?theme-url=" + b"68747470733a2f2f\xff\xfe"),
        "nul": https(b"/obs/download\x00?theme-url=" + hex_("https://a/b")),
    }


def config_seed(present, main=b"", backup=b"", temporary=b""):
    return bytes([present]) + main + b"\x1e" + backup + b"\x1e" + temporary


def configuration_seeds():
    good = json.dumps({"UniqueId": "abc-123", "sandbox": True, "sandbox_url": "localhost:8443",
                       "privacypolicy": True, "dock.chat.floating": False}).encode()
    older = json.dumps({"UniqueId": "older", "sandbox": False}).encode()
    local = json.dumps({"3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952": True,
                        "7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08": "Local",
                        "B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C": "/tmp/x.pack"}).encode()
    return {
        "good": config_seed(1, good),
        "unreadable_with_backup": config_seed(3, b"{\"UniqueId\": \"half-writ", older),
        "unreadable_alone": config_seed(1, b"\x00\xff garbage"),
        "missing_with_backup_and_temporary": config_seed(6, b"", older, good),
        "missing_with_temporary": config_seed(4, b"", b"", good),
        "missing_with_broken_backup": config_seed(6, b"", b"{", good),
        "all_three": config_seed(7, good, older, b"{}"),
        "local_theme": config_seed(1, local),
        "deep_nesting": config_seed(3, b"{\"a\":" * 3000 + b"1" + b"}" * 3000, older),
        "huge_numbers": config_seed(1, b"{\"UniqueId\": 1e400, \"sandbox\": 123456789012345678901234567890}"),
        "wrong_types": config_seed(1, b"{\"UniqueId\": [1], \"sandbox\": \"yes\", \"sandbox_url\": {}}"),
        "invalid_utf8": config_seed(1, b"{\"UniqueId\": \"\xff\xfe\", \"sandbox_url\": \"a\xc0\xafb\"}"),
        "bom_and_nul": config_seed(1, b"\xef\xbb\xbf{\"UniqueId\": \"a\x00b\"}"),
        "sandbox_url_hostile": config_seed(1, b"{\"sandbox\": true, \"sandbox_url\": \"evil@host/%s%n\"}"),
        "array": config_seed(1, b"[1, 2]"),
        "empty": config_seed(1, b""),
    }


def main():
    root = sys.argv[1]
    for target, seeds in [("archive", archive_seeds()), ("entry_names", entry_names_seeds()),
                          ("collection", collection_seeds()), ("releases", releases_seeds()),
                          ("navigation", navigation_seeds()), ("configuration", configuration_seeds())]:
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

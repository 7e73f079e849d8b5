#!/usr/bin/env python3
"""Checks that the folders depend on each other in one direction only.

Usage: check-layers.py SOURCE_DIR [PLUGIN_LIBRARY]

Every #include "folder/..." of a source must name a folder at or below the
source's own layer. The sources that define members of AlignmentEngine from
measure/ and grouping/ (KSM_ENGINE_MEMBERS in CMakeLists.txt) belong to the
engine's layer. With PLUGIN_LIBRARY, the plug-in module must define no symbol
of the stand-in host.
"""
import pathlib
import re
import subprocess
import sys

# Bottom up; a folder may include its own layer and the ones before it.
LAYERS = [
    "resources", "platform/sys", "base", "platform/ara", "spectral", "measure",
    "grouping", "engine", "render", "shell", "ui", "platform/au", "platform/host",
]
SOURCE_FOLDERS = LAYERS + ["apps"]


def folder_of(rel):
    parts = rel.split("/")
    two = "/".join(parts[:2])
    return two if two in LAYERS else parts[0]


def engine_members(root):
    text = (root / "CMakeLists.txt").read_text()
    m = re.search(r"set\(KSM_ENGINE_MEMBERS(.*?)\)", text, re.S)
    members = set(m.group(1).split()) if m else set()
    return members | {f[:-4] + ".h" for f in members if f.endswith(".cpp")}


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    members = engine_members(root)
    rank = {name: i for i, name in enumerate(LAYERS)}
    bad = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        if rel.split("/")[0] not in ("resources", "platform", "base", "spectral", "measure",
                                     "grouping", "engine", "render", "shell", "ui"):
            continue
        own = "engine" if rel in members else folder_of(rel)
        for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            inc = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not inc or "/" not in inc.group(1):
                continue
            target = folder_of(inc.group(1))
            if target in rank and own in rank and rank[target] > rank[own]:
                bad.append(f"{rel}:{n}: {own} includes {inc.group(1)} from the higher layer {target}")
    if len(sys.argv) > 2:
        out = subprocess.run(["nm", "-C", "--defined-only", sys.argv[2]],
                             capture_output=True, text=True, check=True).stdout
        hits = [l for l in out.splitlines() if "kplat::host" in l]
        bad += [f"plug-in module defines a host symbol: {l}" for l in hits[:10]]
    for b in bad:
        print(b)
    print(f"layers: {len(bad)} problem(s)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

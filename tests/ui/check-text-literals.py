#!/usr/bin/env python3
"""A juce::String made from a narrow literal reads its bytes one by one as characters,
so a literal with UTF-8 in it turns into other letters ("·" becomes "Â·"). Such text is
built with juce::String::fromUTF8, CharPointer_UTF8 or the UI's translation helpers.
This check finds the form that builds one from a literal in plain sight, the constructor
(the stream and + operators are shared with the audio thread's LogLine and std::string,
which keep the bytes as they are). Usage: check-text-literals.py SOURCE_DIR"""
import os
import re
import sys

FOLDERS = ("apps", "base", "engine", "grouping", "measure", "platform", "render", "resources", "shell", "spectral", "ui")
DIRECT = re.compile(rb'\bString\s*\(\s*"((?:[^"\\\n]|\\.)*)"')


def code_only(text):
    """The source with comments blanked and every literal kept, line breaks where they were."""
    out = bytearray()
    i, n = 0, len(text)
    while i < n:
        if text.startswith(b"//", i):
            j = text.find(b"\n", i)
            j = n if j < 0 else j
            out += b" " * (j - i)
            i = j
        elif text.startswith(b"/*", i):
            j = text.find(b"*/", i + 2)
            j = n if j < 0 else j + 2
            out += bytes(b if b == 0x0A else 0x20 for b in text[i:j])
            i = j
        elif text[i] in b"\"'":
            q, j = text[i], i + 1
            while j < n and text[j] != q and text[j] != 0x0A:
                j += 2 if text[j] == 0x5C else 1
            out += text[i:j + 1]
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return bytes(out)


def main():
    root = sys.argv[1]
    found = []
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                code = code_only(open(path, "rb").read())
                for m in DIRECT.finditer(code):
                    literal = m.group(1)
                    if re.search(rb"[\x80-\xff]|\\x[89a-fA-F][0-9a-fA-F]", literal):
                        line = code.count(b"\n", 0, m.start()) + 1
                        found.append(f"{os.path.relpath(path, root)}:{line}: {literal.decode('utf-8', 'replace')!r}")
    for f in found:
        print("narrow literal with UTF-8 made into a juce::String:", f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The close microphones of kit runs kept by wide-kit.sh -k that missed their truth (more than
0.5 samples off, or the polarity wrong): which microphone (its generated name), how far off,
which drum and reference capsule its delay matches instead, and the plug-in's own line on it
from the run's log.txt.

Usage: bench/grouping/kit-failures.py KEEP_DIR [FIRST_SEED] [LAST_SEED]
"""
import json
import os
import re
import sys


def load(path):
    with open(path) as f:
        return json.load(f)


def arrivals(mic):
    """Per drum: (left or mono capsule, right capsule or None), latency included."""
    out = {}
    for a in mic["arrivals"]:
        caps = [c["delaySamples"] for c in a["capsules"]]
        out[a["drum"]] = (caps[0], caps[1] if len(caps) > 1 else None)
    return out


def signature(mic):
    return tuple(round(c["metres"], 3) for a in mic["arrivals"] for c in a["capsules"])


def explain(measured, mic, ref):
    """The path that fits the measured delay best: a drum, heard at one of the reference's
    capsules, their mean, or one capsule spacing beyond a capsule (a side lobe)."""
    mine, theirs = arrivals(mic), arrivals(ref)
    best = None
    for drum, (own, _) in mine.items():
        left, right = theirs[drum]
        options = [("mono" if right is None else "L", left)]
        if right is not None:
            gap = left - right
            options += [("R", right), ("mean", 0.5 * (left + right)), ("lobe beyond L", left + gap), ("lobe beyond R", right - gap)]
        for where, at in options:
            fit = abs(measured - (own - at))
            if best is None or fit < best[0]:
                best = (fit, drum, where)
    return best


def log_line(log, track):
    """The regroup's last word on where the track's delay came from: its own-source line, else
    its tree line, else its delay line."""
    quoted = re.escape("'" + track + "'")
    kinds = [re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\s+(track %s follows its own source.*)" % quoted),
             re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\s+(tree: %s .*)" % quoted),
             re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\s+(track %s delay .*)" % quoted)]
    for kind in kinds:
        found = None
        for line in log:
            m = kind.match(line)
            if m:
                found = m.group(1)
        if found:
            return found
    return None


def main():
    work = sys.argv[1]
    first = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    last = int(sys.argv[3]) if len(sys.argv) > 3 else 24
    print("| seed | names | microphone | error (smp) | measured / truth | fits instead | polarity | the plug-in's line |")
    print("|---|---|---|---|---|---|---|---|")
    for seed in range(first, last + 1):
        named = os.path.join(work, "%d-generated" % seed, "session", "kit-truth.json")
        roles = {}
        if os.path.exists(named):
            for m in load(named)["mics"]:
                roles[signature(m)] = m["track"]
        for naming in ("generated", "neutral", "no-room"):
            run = os.path.join(work, "%d-%s" % (seed, naming))
            score_path = os.path.join(run, "session", "kit-score.json")
            if not os.path.exists(score_path):
                continue
            score, truth = load(score_path), load(os.path.join(run, "session", "kit-truth.json"))
            mics = {m["track"]: m for m in truth["mics"]}
            ref = mics.get(score["reference"])
            log_path = os.path.join(run, "settings", "kestrane", "log.txt")
            log = open(log_path, encoding="utf-8-sig", errors="replace").read().splitlines() if os.path.exists(log_path) else []
            for m in score["mics"]:
                if not m["judged"]:
                    continue
                off = m["error"] is None or m["error"] > 0.5
                flipped = m["measuredPolarity"] != m["expectedPolarity"]
                if not (off or flipped):
                    continue
                mic = mics[m["name"]]
                role = roles.get(signature(mic), m["name"])
                name = m["name"] if role == m["name"] else "%s (%s)" % (m["name"], role)
                fits = "-"
                if ref is not None and m["measured"] is not None:
                    fit, drum, where = explain(m["measured"], mic, ref)
                    fits = "%s at %s (%.2f)" % (drum.lower(), where, fit)
                line = log_line(log, m["name"]) or "-"
                line = re.sub(r"\s+", " ", line).replace("|", "/")
                print("| %d | %s | %s | %s | %s / %s | %s | %s | %s |" % (
                    seed, naming, name, "-" if m["error"] is None else "%.2f" % m["error"],
                    "-" if m["measured"] is None else "%.2f" % m["measured"], "%.2f" % m["expected"], fits,
                    "wrong" if flipped else "right", line))


if __name__ == "__main__":
    main()

#!/bin/sh
# Two unrelated hard kits in one document: each pair of seeds aligned alone and together,
# every file compared. Prints one table row per pair and naming.
# Usage: bench/grouping/two-kits.sh [BUILD_DIR] [SEEDS...]   (default seeds 1 .. 12, paired)
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
seeds=${*:-"1 2 3 4 5 6 7 8 9 10 11 12"}
host="$build/bin/kestrane-host"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "| kits | names | groups (first / second) | references | worst delay change vs alone (smp) | polarity/reference changes |"
echo "|---|---|---|---|---|---|"
for naming in generated neutral; do
    flag=""
    [ "$naming" = neutral ] && flag="--neutral"
    set -- $seeds
    while [ $# -ge 2 ]; do
        a=$1 b=$2
        shift 2
        for s in "$a" "$b"; do
            "$host" kit --seed "$s" $flag --out "$work/$naming-$s" > /dev/null 2>&1 || true
            "$host" align --json "$work/$naming-$s.json" "$work/$naming-$s"/*.wav > /dev/null 2>&1
        done
        "$host" align --json "$work/$naming-$a-$b.json" "$work/$naming-$a"/*.wav "$work/$naming-$b"/*.wav > /dev/null 2>&1
        python3 - "$work/$naming-$a.json" "$work/$naming-$b.json" "$work/$naming-$a-$b.json" "$a + $b" "$naming" <<'PY'
import json, sys
alone = [json.load (open (p))["tracks"] for p in sys.argv[1:3]]
both = {t["file"]: t for t in json.load (open (sys.argv[3]))["tracks"]}
groups, refs, worst, changes = [], [], 0.0, 0
for kit in alone:
    gs = sorted ({both[t["file"]]["group"] for t in kit})
    groups.append (",".join (g or "-" for g in gs))
    refs.append (",".join (sorted ({both[t["file"]]["track"] for t in kit if both[t["file"]]["reference"]})) or "-")
    for t in kit:
        u = both[t["file"]]
        if t["polarity"] != u["polarity"] or t["reference"] != u["reference"]:
            changes += 1
        if t["delaySamples"] is not None and u["delaySamples"] is not None:
            worst = max (worst, abs (t["delaySamples"] - u["delaySamples"]))
print ("| %s | %s | %s | %s | %.2f | %d |" % (sys.argv[4], sys.argv[5], " / ".join (groups), ", ".join (refs), worst, changes))
PY
    done
done

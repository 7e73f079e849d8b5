#!/usr/bin/env bash
# The widened hard kit over a range of seeds through `kestrane-host kit --wide`: every seed
# named as generated, with neutral names, and with neutral names and no room; one line per
# run, then per half of the seeds (1-24 tune the rules, 25-48 only check them) and naming:
# runs that met the truth, close microphones within 0.5 samples of their truth, polarities
# right, runs in one group, and what the reference was. Exits 0 only when every run met the truth.
# Usage: bench/grouping/wide-kit.sh [-b BUILD_DIR] [-j JOBS] [-t THREADS] [-s SECONDS] [-k KEEP_DIR]
#                                   [FIRST_SEED] [LAST_SEED]
#   -j runs at once (default 3), -t threads each (default 5), -s the take's length (default the
#   kit's own 12 s), -k keeps each run's folder (report, score, truth, output and the plug-in's
#   log.txt under settings/kestrane; the WAV files are removed) in KEEP_DIR.
set -uo pipefail
build=build jobs=3 threads=5 seconds="" keep=""
while getopts "b:j:t:s:k:" opt; do
  case "$opt" in
    b) build="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    t) threads="$OPTARG" ;;
    s) seconds="$OPTARG" ;;
    k) keep="$OPTARG" ;;
    *) sed -n '2,11p' "$0"; exit 1 ;;
  esac
done
shift $((OPTIND - 1))
first="${1:-1}"
last="${2:-48}"
host="$build/bin/kestrane-host"
[ -x "$host" ] || { echo "wide-kit: no $host (build it first)"; exit 2; }
if [ -n "$keep" ]; then
  mkdir -p "$keep" && work="$(cd "$keep" && pwd)"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
export host work threads seconds

one() {
  local seed="$1" naming="$2" dir="$work/$1-$2" flag=""
  [ "$naming" = neutral ] && flag="--neutral"
  [ "$naming" = no-room ] && flag="--neutral --no-room"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$host" kit --wide --seed "$seed" ${seconds:+--seconds "$seconds"} $flag --out "$dir/session" --quiet \
    --threads "$threads" --settings "$dir/settings" > "$dir/output.txt" 2> "$dir/errors.txt"
  rm -f "$dir/session/"*.wav
  local line
  line="$(grep "^kit seed " "$dir/output.txt")"
  [ -n "$line" ] || line="kit seed $seed ($naming): no result"
  echo "$line" > "$dir/line.txt"
  echo "$line"
}
export -f one

for seed in $(seq "$first" "$last"); do
  for naming in generated neutral no-room; do
    echo "$seed $naming"
  done
done | xargs -P "$jobs" -L 1 bash -c 'one "$0" "$1"' >&2

for seed in $(seq "$first" "$last"); do
  for naming in generated neutral no-room; do
    cat "$work/$seed-$naming/line.txt"
  done
done

python3 - "$work" "$first" "$last" <<'PY'
import json, os, sys
work, first, last = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
namings = ["generated", "neutral", "no-room"]
rows = {}
for seed in range(first, last + 1):
    half = "tuning (1-24)" if seed <= 24 else "check (25-48)"
    for naming in namings:
        path = os.path.join(work, "%d-%s" % (seed, naming), "session", "kit-score.json")
        score = json.load(open(path)) if os.path.exists(path) else None
        for key in ((half, naming), (half, "all")):
            r = rows.setdefault(key, dict(runs=0, ok=0, close=0, within=0, mics=0, pol=0, group=0, ref={}))
            r["runs"] += 1
            if score is None:
                r["ref"]["none"] = r["ref"].get("none", 0) + 1
                continue
            r["ok"] += score["ok"]
            r["group"] += score["oneGroup"]
            kind = score["referenceKind"] or "none"
            r["ref"][kind] = r["ref"].get(kind, 0) + 1
            for m in score["mics"]:
                r["mics"] += 1
                r["pol"] += m["measuredPolarity"] == m["expectedPolarity"]
                if m["judged"]:
                    r["close"] += 1
                    r["within"] += m["error"] is not None and m["error"] <= 0.5
print("| half | names | runs met the truth | close mics within 0.5 smp | polarities right | one group | reference overheads / room / close |")
print("|---|---|---|---|---|---|---|")
for half in ("tuning (1-24)", "check (25-48)"):
    for naming in namings + ["all"]:
        r = rows.get((half, naming))
        if r is None:
            continue
        refs = r["ref"]
        extra = " (%d none)" % refs["none"] if refs.get("none") else ""
        print("| %s | %s | %d of %d | %d of %d | %d of %d | %d of %d | %d / %d / %d%s |" % (
            half, naming, r["ok"], r["runs"], r["within"], r["close"], r["pol"], r["mics"], r["group"], r["runs"],
            refs.get("overheads", 0), refs.get("room", 0), refs.get("close", 0), extra))
# As hard-kit.sh: success only when every run met the truth.
sys.exit(0 if all(r["ok"] == r["runs"] for (half, naming), r in rows.items() if naming == "all") else 1)
PY

#!/usr/bin/env bash
# Every seed of the hard kit, named as generated, with neutral names, and with neutral names
# and no room, through `kestrane-host kit`: one line per run, then the count of runs that
# met the truth.
# Usage: bench/grouping/hard-kit.sh [BUILD_DIR] [FIRST_SEED] [LAST_SEED]
set -uo pipefail
build="${1:-build}"
first="${2:-1}"
last="${3:-12}"
host="$build/bin/kestrane-host"
[ -x "$host" ] || { echo "hard-kit: no $host (build it first)"; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=0
good=0
for seed in $(seq "$first" "$last"); do
  for naming in generated neutral no-room; do
    flag=""
    [ "$naming" = neutral ] && flag="--neutral"
    [ "$naming" = no-room ] && flag="--neutral --no-room"
    line="$("$host" kit --seed "$seed" $flag --out "$work/$seed-$naming" --quiet --threads 5 --settings "$work/settings" 2>/dev/null \
            | grep "^kit seed ")"
    [ -n "$line" ] || line="kit seed $seed: no result"
    echo "$line"
    runs=$((runs + 1))
    case "$line" in *"-> ok") good=$((good + 1)) ;; esac
  done
done
echo "hard-kit: $good of $runs runs met the truth"
[ "$good" -eq "$runs" ]

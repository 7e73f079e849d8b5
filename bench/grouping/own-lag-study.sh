#!/usr/bin/env bash
# The own-source lag study (ksm_own_lag_study) over widened-kit seeds: each seed named as
# generated and with neutral names without the room, its session written and aligned by
# `kestrane-host kit --wide`, then every close microphone's own lag against the reference the
# plug-in chose, plain and from the group's cells; a summary per half (1-24 tune, 25-48 only
# check) over the windows a pair reads and over the whole take.
# Usage: bench/grouping/own-lag-study.sh [-b BUILD_DIR] [-j JOBS] [-s SECONDS] [FIRST_SEED] [LAST_SEED]
set -uo pipefail
build=build jobs=4 seconds=""
while getopts "b:j:s:" opt; do
  case "$opt" in
    b) build="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    s) seconds="$OPTARG" ;;
    *) sed -n '2,7p' "$0"; exit 1 ;;
  esac
done
shift $((OPTIND - 1))
first="${1:-1}"
last="${2:-48}"
host="$build/bin/kestrane-host" study="$build/bench/ksm_own_lag_study"
for tool in "$host" "$study"; do
  [ -x "$tool" ] || { echo "own-lag-study: no $tool (build it first)"; exit 2; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export host study work seconds

one() {
  local seed="$1" naming="$2" flag="" dir="$work/$1-$2"
  [ "$naming" = no-room ] && flag="--neutral --no-room"
  "$host" kit --wide --seed "$seed" ${seconds:+--seconds "$seconds"} $flag --out "$dir/session" --quiet \
    --threads 3 --settings "$dir/settings" > /dev/null 2>&1
  "$study" "$dir/session" > "$dir/windows.txt" 2>&1
  # A take of minutes read whole would hold every frame of every track at once.
  if [ -z "$seconds" ] || [ "${seconds%.*}" -le 60 ]; then
    "$study" --whole "$dir/session" > "$dir/whole.txt" 2>&1
  fi
  rm -f "$dir/session/"*.wav
}
export -f one

for seed in $(seq "$first" "$last"); do
  for naming in generated no-room; do
    echo "$seed $naming"
  done
done | xargs -P "$jobs" -L 1 bash -c 'one "$0" "$1"'

half() {
  local name="$1" from="$2" to="$3" reading="$4" files=()
  for seed in $(seq "$from" "$to"); do
    for naming in generated no-room; do
      [ -f "$work/$seed-$naming/$reading.txt" ] && files+=("$work/$seed-$naming/$reading.txt")
    done
  done
  [ "${#files[@]}" -gt 0 ] || return 0
  echo "== $name, $reading"
  # Each file's closing lines summarise it; the microphone lines are summed again here.
  cat "${files[@]}" | grep -v -E "^(plain|group|truth) " | python3 -c '
import sys
rows = [l.rsplit("): ", 1)[1].split() for l in sys.stdin if "): " in l]
for m, name in enumerate(("plain", "group", "truth")):
    e = sorted(float(r[m]) for r in rows)
    if not e:
        continue
    over = lambda x: sum(v > x for v in e)
    print("%-5s %d close microphones: over 0.25 %d, over 0.5 %d, over 3 %d; median %.3f, 90th percentile %.3f, worst %.2f"
          % (name, len(e), over(0.25), over(0.5), over(3.0), e[len(e) // 2], e[len(e) * 9 // 10], e[-1]))
'
  [ "$reading" = windows ] && grep -h "): " "${files[@]}" | awk '{ if ($(NF-2) > 0.5 || $(NF-1) > 0.5) print "   " $0 }'
}

for reading in windows whole; do
  [ "$first" -le 24 ] && half "tuning (1-24)" "$first" "$(( last < 24 ? last : 24 ))" "$reading"
  [ "$last" -ge 25 ] && half "check (25-48)" "$(( first > 25 ? first : 25 ))" "$last" "$reading"
done

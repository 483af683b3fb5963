#!/usr/bin/env bash
# Instruction counts of the live-view display benchmark under callgrind: per
# frame, for the reference, the floor and the pipeline at each view size,
# with the pipeline's ratios to both. Counts do not depend on the machine's
# load. Usage: bench/display_callgrind.sh <build dir> [frames per kind]
set -euo pipefail
build_dir="${1:?build directory}"
frames="${2:-50}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
KV_BENCH_FRAMES="$frames" QT_QPA_PLATFORM=offscreen \
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
  "$build_dir/bench/bench_display" >/dev/null 2>"$out/valgrind.log"
declare -A counts
for f in "$out"/callgrind.out.*; do
  name="$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")"
  [ -n "$name" ] || continue
  counts["$name"]="$(sed -n 's/^totals: //p' "$f" | awk '{print $1}')"
done
for size in 1024x680 1600x1062; do
  ref="${counts["reference $size"]}"
  flo="${counts["floor $size"]}"
  pipe="${counts["pipeline $size"]}"
  awk -v s="$size" -v n="$frames" -v r="$ref" -v f="$flo" -v p="$pipe" 'BEGIN {
    printf "%s, instructions per frame: reference %.2f M, floor %.2f M, pipeline %.2f M;", s, r / n / 1e6, f / n / 1e6, p / n / 1e6
    printf " pipeline / reference %.3f, pipeline / floor %.3f\n", p / r, p / f }'
done

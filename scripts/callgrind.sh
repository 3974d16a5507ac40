#!/usr/bin/env bash
# Instruction profiles of benchmark workloads: runs each workload once under
# callgrind (only its timed part is instrumented) and prints the total
# instruction count and the functions with the highest inclusive counts, so a
# change can be judged by instruction counts rather than noisy timings.
# Usage: scripts/callgrind.sh [--rows N] [--engine ours|sqlite|both] [--top K] [workload ...]
# Defaults: --rows 100000 --engine ours --top 30, workloads append0 and walk-physical (the two furthest behind).
# Profiles stay in <build>/callgrind/<workload>-<engine>.out for callgrind_annotate
# or kcachegrind (VLN_BENCH_BUILD names the build directory, default build-bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VLN_BENCH_BUILD:-$root/build-bench}"
rows=100000
engines=(ours)
top=30
workloads=()
while (($#)); do
  case "$1" in
    --rows) rows="$2"; shift 2 ;;
    --engine)
      case "$2" in
        ours|sqlite) engines=("$2") ;;
        both) engines=(ours sqlite) ;;
        *) echo "unknown engine $2" >&2; exit 2 ;;
      esac
      shift 2 ;;
    --top) top="$2"; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) workloads+=("$1"); shift ;;
  esac
done
((${#workloads[@]})) || workloads=(append0 walk-physical)

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLN_BUILD_BENCH=ON -DVLN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vln_bench
out="$build/callgrind"
mkdir -p "$out"
work="$(mktemp -d /tmp/vln-callgrind-XXXXXX)"
trap 'rm -rf "$work"' EXIT

for w in "${workloads[@]}"; do
  for e in "${engines[@]}"; do
    echo "== $w on $e, $rows rows =="
    rm -f "$work"/callgrind.*
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/callgrind.%p" \
      "$build/bin/vln_bench" --rows "$rows" --reps 1 --only "$w" --engine "$e" \
      --csv "$work/bench.csv" --dir "$work/data" 2>"$work/valgrind.log" | grep -E "^  $w " || true
    # Every process of the run leaves a profile; the workload's own child is
    # the one that counted instructions.
    best=""
    bestCount=0
    for f in "$work"/callgrind.*; do
      count="$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$f" | head -n1)"
      if [[ -n "$count" && "$count" -gt "$bestCount" ]]; then best="$f"; bestCount="$count"; fi
    done
    if [[ -z "$best" ]]; then
      echo "no profile recorded (see $work/valgrind.log)" >&2
      tail -n 20 "$work/valgrind.log" >&2
      exit 1
    fi
    cp "$best" "$out/$w-$e.out"
    printf 'instructions: %s\n' "$(printf "%'d" "$bestCount" 2>/dev/null || echo "$bestCount")"
    callgrind_annotate --inclusive=yes --threshold=100 "$out/$w-$e.out" 2>/dev/null |
      sed -n '/Ir *file:function/,$p' | sed -n "2,$((top + 1))p"
    echo
  done
done
echo "profiles: $out"

#!/usr/bin/env bash
# Builds the engine and the benchmark program in Release and runs the
# workloads on this engine and on SQLite, printing both figures, their ratio,
# peak memory and disk size; the figures also go to a CSV file.
# Usage: scripts/bench.sh [vln_bench arguments], e.g. --rows 100000 --reps 3
# (VLN_BENCH_BUILD names the build directory, default build-bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VLN_BENCH_BUILD:-$root/build-bench}"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLN_BUILD_BENCH=ON -DVLN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vln_bench
exec "$build/bin/vln_bench" "$@"

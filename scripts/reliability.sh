#!/usr/bin/env bash
# Runs the long versions of the reliability tests: every injected fault of
# the sweeps, hundreds of killed writers and a soak of four writers, with the
# sanitizer build, and prints the counts they report.
# Usage: scripts/reliability.sh [build directory]
# Sizes: VLN_CRASH_KILLS (default 300), VLN_SOAK_SECONDS (default 300);
# VLN_SOAK_KILL_PERCENT sets the soak's kill rate (default 3);
# seeds: VLN_CRASH_SEED, VLN_SOAK_SEED.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-test}"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLN_SANITIZE=ON >/dev/null
cmake --build "$build" --target vln_tests vln_driver -- -j2
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export VLN_LONG_TESTS=1
exec "$build/bin/vln_tests" --gtest_filter='FaultSweep*:Operations/FaultSweep*:Crash.*:Soak.*:Consistency.*:Transfers/ExchangeSweep*'

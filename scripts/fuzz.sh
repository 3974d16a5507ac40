#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with Clang and runs each for the
# given number of seconds on a working copy of its corpus; new inputs that
# reach further stay in the working copy, crashes are written beside it.
# Usage: scripts/fuzz.sh <seconds per target> [target ...]
# (VLN_FUZZ_BUILD names the build directory, default build-fuzz; the working
# corpora go to <build>/fuzz-work/<target>).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VLN_FUZZ_BUILD:-$root/build-fuzz}"
seconds="${1:?usage: scripts/fuzz.sh <seconds> [target ...]}"
shift
targets=("$@")
((${#targets[@]})) || targets=(header btree memo expression dbase textfile)

"$root/scripts/deps.sh" clang
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "${targets[@]/#/vln_fuzz_}" -- -j2

status=0
for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  mkdir -p "$work" "$build/fuzz-crashes/$t"
  cp -rn "$root/tests/fuzz/corpus/$t/." "$work/"
  echo "== $t: $seconds s =="
  if ! "$build/bin/vln_fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-crashes/$t/" "$work" 2>"$build/fuzz-$t.log"; then
    echo "$t: a failing input was found (see $build/fuzz-crashes/$t and $build/fuzz-$t.log)" >&2
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$build/fuzz-$t.log" || true
done
exit $status

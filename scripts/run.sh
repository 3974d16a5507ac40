#!/usr/bin/env bash
# Builds the engine and the workbench and starts the workbench in a demo
# database directory.  On first use the directory is created with sample
# tables (customers with a few records, items with a column of every type).
# Usage: scripts/run.sh [database directory]   (default: demo-db)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
db="${1:-$root/demo-db}"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vln_demo vlnwkb
mkdir -p "$db"
"$build/bin/vln_demo" "$db"
cd "$db"
exec "$build/bin/vlnwkb"

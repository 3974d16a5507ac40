#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need
# (SQLite to compare with, valgrind for instruction profiles), when missing.
set -euo pipefail
packages=(build-essential cmake ninja-build libgtest-dev libgmock-dev python3 libedit-dev libsqlite3-dev valgrind "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need
# (SQLite and its shell to compare with, valgrind for instruction profiles,
# the independent readers of foreign files the exchange tests use: dbfread,
# python3-dbf, xmllint), when missing.
set -euo pipefail
packages=(build-essential cmake ninja-build libgtest-dev libgmock-dev python3 libedit-dev libsqlite3-dev valgrind
  sqlite3 python3-dbfread python3-dbf libxml2-utils "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

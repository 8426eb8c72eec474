#!/usr/bin/env bash
# Configures the tree with tests on, on a PATH without the programs only tests use: the
# configure succeeds and names each missing program.
#   optional_tools_test.sh SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
source=$1 work=$2 cc=$3 cxx=$4
hidden=(dciodvfy scanimage saned)
rm -rf "$work"
mkdir -p "$work/bin"
# Every program of the normal PATH except the hidden ones; the system folders, where CMake
# looks as well, are ignored.
IFS=: read -ra dirs <<<"$PATH"
for d in "${dirs[@]}"; do
  [[ -d $d ]] || continue
  for p in "$d"/*; do
    name=${p##*/}
    [[ " ${hidden[*]} " == *" $name "* || -e $work/bin/$name ]] || ln -s "$p" "$work/bin/$name"
  done
done
out=$(PATH=$work/bin cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DLUMORA_BENCH=OFF -DLUMORA_FUZZ=OFF \
  "-DCMAKE_IGNORE_PATH=/usr/bin;/usr/sbin;/bin;/sbin;/usr/local/bin;/usr/local/sbin" 2>&1) ||
  { echo "$out"; echo "configure failed without the test programs"; exit 1; }
status=0
for p in "${hidden[@]}"; do
  grep -q "^-- $p not found (Debian package [a-z0-9-]*): the tests that need it are skipped$" <<<"$out" ||
    { echo "no configure message for $p"; status=1; }
done
((status == 0)) || echo "$out"
rm -rf "$work"
exit $status

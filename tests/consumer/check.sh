#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, builds this consumer against
# the installed package alone, and runs it and the installed tool on the
# sample image. Usage: bash tests/consumer/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/d88extract include/disk_image/d88_file.h include/disk_image/little_endian.h \
  share/man/man1/d88extract.1 lib/cmake/D88Extract/D88ExtractConfig.cmake; do
  if [ ! -f "$prefix/$f" ]; then
    echo "install: $f is missing" >&2
    exit 1
  fi
done
echo "installed into a temporary prefix: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"

cmake -S "$here" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  >"$work/configure.log"
cmake --build "$work/consumer" >"$work/build.log"

# The sample holds one disk named SAMPLE; cluster 55 lies on track 29
# (cylinder 14, head 1), formatted with sectors 1 to 16 of 256 bytes.
expected=$work/expected.txt
{
  echo 'disk 0: "SAMPLE", media type 0x00'
  echo 'track 29: 16 sector IDs'
  for r in $(seq 1 16); do echo "  C=14 H=1 R=$r N=1"; done
} >"$expected"
"$work/consumer/d88_list" "$build/sample.d88" 29 >"$work/listed.txt"
cat "$work/listed.txt"
diff -u "$expected" "$work/listed.txt"

# The installed tool cuts the same file as the one in the build tree.
mkdir "$work/installed" "$work/built"
(cd "$work/installed" && "$prefix/bin/d88extract" "$build/sample.d88" >/dev/null)
(cd "$work/built" && "$build/d88extract" "$build/sample.d88" >/dev/null)
cmp "$work/installed/PROG" "$work/built/PROG"
echo "consumer: built against the installed package; listing and installed tool as expected"

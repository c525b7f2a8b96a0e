#!/usr/bin/env bash
# Compares the ABI of libd88file.so.1, built from this tree, with that of
# release 1.0.0, whose abidw description is checked in as
# abi/libd88file-1.0.0.abi, and fails on a change that could break a program
# built against 1.0.0. Functions added are compatible; a change in a type or a
# signature, or a function removed, fails, unless abi/libd88file-1.0.0.suppr
# lets it pass with its reason written beside it. abidiff comes from Debian's
# abigail-tools, installed when missing (run as root).
#
# Usage: bash tools/check_abi.sh BUILD_DIR
#        bash tools/check_abi.sh --write-baseline COMMIT BUILD_DIR
# BUILD_DIR is a shared-library build (-DBUILD_SHARED_LIBS=ON, with debug
# information), configured there when it does not exist yet; a build of
# another kind is refused rather than reconfigured. The second form writes
# abi/libd88file-VERSION.abi for the tree of COMMIT (1.0.0 is commit
# eb99f5f), built in BUILD_DIR from a copy of that tree.
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR | $0 --write-baseline COMMIT BUILD_DIR" >&2
  exit 2
}
baseline_commit=""
if [[ ${1:-} == --write-baseline ]]; then
  [[ $# -eq 3 ]] || usage
  baseline_commit=$2
  shift 2
fi
[[ $# -eq 1 && -n $1 ]] || usage
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
baseline=$root/abi/libd88file-1.0.0.abi
suppressions=$root/abi/libd88file-1.0.0.suppr

source "$root/tools/common.sh"
make_work

# fail MESSAGE...: stops the check.
fail() {
  echo "abi: FAILED: $*" >&2
  exit 1
}

install_missing abi "$work/apt.log" abigail-tools

# build_shared SOURCE: configures and builds the shared reader of SOURCE in
# BUILD_DIR; prints the library's path.
build_shared() {
  local source=$1 cache=$build/CMakeCache.txt
  if [[ -f $cache ]] && ! grep -qx 'BUILD_SHARED_LIBS:[A-Z]*=ON' "$cache"; then
    fail "$build is not a shared-library build; give another folder"
  fi
  # Debug information is what abidw and abidiff read the types from.
  cmake -S "$source" -B "$build" -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DD88_WERROR=ON -DD88_BUILD_TESTS=OFF -DD88_BUILD_BENCHMARKS=OFF \
    -DD88_BUILD_FUZZERS=OFF >"$work/configure.log" 2>&1 || {
    tail -n 30 "$work/configure.log" >&2
    fail "configuring the shared build in $build"
  }
  grep -qx 'CMAKE_BUILD_TYPE:[A-Z]*=RelWithDebInfo' "$build/CMakeCache.txt" ||
    fail "$build does not build with debug information"
  cmake --build "$build" --target disk_image >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    fail "building libd88file.so.1 in $build"
  }
  [[ -f $build/disk_image/libd88file.so.1 ]] || fail "the build made no libd88file.so.1"
  echo "$build/disk_image/libd88file.so.1"
}

if [[ -n $baseline_commit ]]; then
  git -C "$root" rev-parse --verify --quiet "$baseline_commit^{commit}" >/dev/null ||
    fail "$baseline_commit is no commit"
  tree=$work/tree
  mkdir "$tree"
  git -C "$root" archive "$baseline_commit" | tar -x -C "$tree"
  version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
  [[ -n $version ]] || fail "no project version in $baseline_commit's CMakeLists.txt"
  library=$(build_shared "$tree")
  out=$root/abi/libd88file-$version.abi
  mkdir -p "$root/abi"
  # Only the types of the installed headers, and no path of this machine's
  # temporary folders, so that the file is the same wherever it is made.
  abidw --no-corpus-path --no-comp-dir-path --headers-dir "$tree/disk_image" \
    "$library" | sed "s|$tree/||g" >"$out"
  echo "abi: wrote ${out#"$root"/} from $baseline_commit ($version)"
  exit 0
fi

[[ -f $baseline && -f $suppressions ]] || fail "abi/ lacks the 1.0.0 baseline or its suppressions"
# Without the header's location on D88File, abidiff would count the class as
# private to the library and filter out every change to its layout.
grep -q "<class-decl name='D88File' .*filepath='disk_image/d88_file.h'" "$baseline" ||
  fail "${baseline#"$root"/} does not place D88File in disk_image/d88_file.h"
library=$(build_shared "$root")
# Types from outside the installed headers (the C library's FILE) are not
# this library's to keep.
compare=(abidiff --suppressions "$suppressions" --hd2 "$root/disk_image" "$baseline" "$library")

# abidiff's status is a bit mask: 1 error, 2 usage error, 4 a change, 8 a
# change known to be incompatible. A change that is neither known to break
# nor an added function (4 alone, once additions are left out) is no less
# a failure: it needs a look, then a fix or a suppression with its reason.
status=0
"${compare[@]}" >"$work/abidiff.txt" 2>&1 || status=$?
cat "$work/abidiff.txt"
((status & 3)) && fail "abidiff could not compare the libraries (status $status)"
((status & 8)) && fail "libd88file.so.1 breaks the ABI of 1.0.0"
if ((status & 4)); then
  status=0
  "${compare[@]}" --no-added-syms >"$work/abidiff-changes.txt" 2>&1 || status=$?
  ((status == 0)) || {
    cat "$work/abidiff-changes.txt"
    fail "libd88file.so.1 changes the ABI of 1.0.0 in more than added functions (status $status)"
  }
fi
echo "abi: libd88file.so.1 is compatible with 1.0.0 (functions added only, or none)"

#!/usr/bin/env bash
# Compares the ABI of libd88file.so.1, built from this tree, with that of each
# release whose callers it keeps: 1.0.0 (the reader) and 1.2.0 (the reader
# and the file-system layer), whose abidw descriptions are checked in as
# abi/libd88file-VERSION.abi. It fails on a change that could break a program
# built against either. Functions added are compatible; a change in a type or
# a signature, or a function removed, fails, unless that release's
# abi/libd88file-VERSION.suppr lets it pass with its reason written beside
# it. abidiff comes from Debian's abigail-tools, installed when missing (run
# as root).
#
# Usage: bash tools/check_abi.sh BUILD_DIR
#        bash tools/check_abi.sh --write-baseline COMMIT BUILD_DIR
# BUILD_DIR is a shared-library build (-DBUILD_SHARED_LIBS=ON, with debug
# information), configured there when it does not exist yet; a build of
# another kind is refused rather than reconfigured. The second form writes
# abi/libd88file-VERSION.abi for the tree of COMMIT (1.0.0 is commit
# eb99f5f, 1.2.0 commit 668def1), built in BUILD_DIR from a copy of that
# tree (BUILD_DIR/source), VERSION being the project version in its
# CMakeLists.txt.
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
# The releases whose callers this library keeps.
releases=(1.0.0 1.2.0)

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

# header_options OPTION SOURCE: OPTION and a folder, for each folder of
# SOURCE that holds the library's headers (file_system/ from 1.2.0 on). The
# types declared there are the library's own; the rest (the C library's
# FILE) are not its to keep.
header_options() {
  local option=$1 source=$2 folder
  for folder in disk_image file_system; do
    [[ -d $source/$folder ]] && printf '%s\n%s\n' "$option" "$source/$folder"
  done
}

if [[ -n $baseline_commit ]]; then
  git -C "$root" rev-parse --verify --quiet "$baseline_commit^{commit}" >/dev/null ||
    fail "$baseline_commit is no commit"
  # The tree lies in BUILD_DIR, at one path whatever the commit, so that
  # the folder can be built again for another baseline.
  tree=$build/source
  rm -rf "$tree"
  mkdir "$tree"
  git -C "$root" archive "$baseline_commit" | tar -x -C "$tree"
  version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
  [[ -n $version ]] || fail "no project version in $baseline_commit's CMakeLists.txt"
  library=$(build_shared "$tree")
  out=$root/abi/libd88file-$version.abi
  mkdir -p "$root/abi"
  # Only the types of the installed headers, and no path of this machine's
  # temporary folders, so that the file is the same wherever it is made.
  mapfile -t headers < <(header_options --headers-dir "$tree")
  abidw --no-corpus-path --no-comp-dir-path "${headers[@]}" "$library" | sed "s|$tree/||g" >"$out"
  echo "abi: wrote ${out#"$root"/} from $baseline_commit ($version)"
  exit 0
fi

library=$(build_shared "$root")
mapfile -t headers < <(header_options --hd2 "$root")

# check_release VERSION: compares the library with release VERSION's.
check_release() {
  local version=$1
  local baseline=$root/abi/libd88file-$version.abi suppressions=$root/abi/libd88file-$version.suppr
  [[ -f $baseline && -f $suppressions ]] ||
    fail "abi/ lacks the $version baseline or its suppressions"
  # Without the header's location on D88File (and from 1.2.0 on, FsVolume),
  # abidiff would count the type as private to the library and filter out
  # every change to its layout.
  grep -q "<class-decl name='D88File' .*filepath='disk_image/d88_file.h'" "$baseline" ||
    fail "${baseline#"$root"/} does not place D88File in disk_image/d88_file.h"
  if grep -q "name='FsVolume'" "$baseline"; then
    grep -q "<class-decl name='FsVolume' .*filepath='file_system/file_system.h'" "$baseline" ||
      fail "${baseline#"$root"/} does not place FsVolume in file_system/file_system.h"
  fi
  local compare=(abidiff --suppressions "$suppressions" "${headers[@]}" "$baseline" "$library")

  # abidiff's status is a bit mask: 1 error, 2 usage error, 4 a change, 8 a
  # change known to be incompatible. A change that is neither known to break
  # nor an added function (4 alone, once additions are left out) is no less
  # a failure: it needs a look, then a fix or a suppression with its reason.
  local status=0
  "${compare[@]}" >"$work/abidiff-$version.txt" 2>&1 || status=$?
  echo "abi: against $version:"
  cat "$work/abidiff-$version.txt"
  ((status & 3)) && fail "abidiff could not compare the libraries (status $status)"
  ((status & 8)) && fail "libd88file.so.1 breaks the ABI of $version"
  if ((status & 4)); then
    status=0
    "${compare[@]}" --no-added-syms >"$work/abidiff-$version-changes.txt" 2>&1 || status=$?
    ((status == 0)) || {
      cat "$work/abidiff-$version-changes.txt"
      fail "libd88file.so.1 changes the ABI of $version in more than added functions (status $status)"
    }
  fi
  echo "abi: libd88file.so.1 is compatible with $version (functions added only, or none)"
}

for version in "${releases[@]}"; do
  check_release "$version"
done

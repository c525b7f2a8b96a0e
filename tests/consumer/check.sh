#!/usr/bin/env bash
# Builds this consumer against an installed tree alone, once with CMake
# (find_package) and once with pkg-config, and runs it and the installed tool
# on the sample image; and a program built against release 1.2.0's
# file_system.h (d88_list_1_2_0), run on a disk of more files than 1.2.0's
# FsVolume holds, under valgrind where it is installed.
#
# Usage: bash tests/consumer/check.sh BUILD_DIR [SHARED_BUILD_DIR]
#        bash tests/consumer/check.sh --prefix PREFIX BUILD_DIR
# The first form installs BUILD_DIR into a temporary prefix and checks that,
# then does the same for a shared-library build (-DBUILD_SHARED_LIBS=ON) of
# the same tree, configured and built in a temporary directory, or in
# SHARED_BUILD_DIR when given: a shared build made already (such as
# tools/check_abi.sh leaves), brought up to date there. The second
# checks a tree installed already, such as an unpacked package's usr/.
# BUILD_DIR gives the sample image and the tool to compare with, in both.
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR [SHARED_BUILD_DIR] | $0 --prefix PREFIX BUILD_DIR" >&2
  exit 2
}
given_prefix=""
if [[ ${1:-} == --prefix ]]; then
  [[ $# -eq 3 ]] || usage
  given_prefix=$(cd "$2" && pwd)
  shift 2
fi
shared_build=""
if [[ -z $given_prefix && $# -eq 2 ]]; then
  [[ -f $2/CMakeCache.txt ]] || usage
  shared_build=$(cd "$2" && pwd)
  set -- "$1"
fi
[[ $# -eq 1 && -f $1/CMakeCache.txt ]] || usage
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

fail() {
  echo "consumer: FAILED: $*" >&2
  exit 1
}

[[ -f $build/sample.d88 && -x $build/d88extract && -x $build/write_fs_fixtures ]] ||
  fail "$build has no sample.d88, d88extract or write_fs_fixtures; build it first"

# The sample holds one disk named SAMPLE; cluster 55 lies on track 29
# (cylinder 14, head 1), formatted with sectors 1 to 16 of 256 bytes.
expected=$work/expected.txt
{
  echo 'disk 0: "SAMPLE", media type 0x00'
  echo 'track 29: 16 sector IDs'
  for r in $(seq 1 16); do echo "  C=14 H=1 R=$r N=1"; done
} >"$expected"
# 2,202 files in two folders; 1.2.0's FsVolume holds the first 2,048, the
# last of them B/DATA, 1,500 bytes.
"$build/write_fs_fixtures" --many-files "$work/many.d88" || fail "writing the image of many files"
expected_1_2_0=$work/expected-1.2.0.txt
{
  echo 'fat12: 2048 files listed, 154 not'
  echo 'fault too-many-files: cluster -1, value 154'
  echo 'file 2047: B/DATA, 1500 bytes read, whole'
} >"$expected_1_2_0"
mkdir "$work/built"
(cd "$work/built" && timeout 60 "$build/d88extract" "$build/sample.d88" >/dev/null)

# check_tree PREFIX: the files a user finds there, and no name that could
# clash with other software's in a shared prefix.
check_tree() {
  local prefix=$1 f
  for f in bin/d88extract bin/d88info bin/d88fix include/disk_image/d88_file.h \
    include/disk_image/d88_image_writer.h include/disk_image/little_endian.h \
    include/disk_image/file_system.h include/disk_image/fs_types.h \
    include/disk_image/fs_image.h include/disk_image/fs_write.h; do
    [[ -f $prefix/$f ]] || fail "$prefix: $f is missing"
  done
  for f in d88extract d88info d88fix; do
    compgen -G "$prefix/share/man/man1/$f.1*" >/dev/null || fail "$prefix: the $f man page is missing"
  done
  [[ -n $(find "$prefix" -path '*/cmake/D88Extract/D88ExtractConfig.cmake') ]] ||
    fail "$prefix: the CMake package config is missing"
  [[ -n $(find "$prefix" -path '*/pkgconfig/d88file.pc') ]] || fail "$prefix: d88file.pc is missing"
  if [[ -d $prefix/include ]]; then
    local bare
    bare=$(find "$prefix/include" -maxdepth 1 -type f)
    [[ -z $bare ]] || fail "headers bare in include/: $bare"
  fi
  local lib generic=()
  while IFS= read -r lib; do
    [[ $(basename "$lib") == libd88file.* ]] || generic+=("${lib#"$prefix"/}")
  done < <(find "$prefix" -path '*/lib/*' \( -type f -o -type l \) \( -name '*.a' -o -name '*.so*' \))
  ((${#generic[@]} == 0)) || fail "libraries not named libd88file: ${generic[*]}"
}

# What a shared libd88file.so.1 exports, demangled: the public member
# functions of D88File, D88Writer and FsImage that are defined out of line,
# and the file-system layer's functions (file_system.h, fs_types.h,
# fs_write.h): those that name FsVolume in its namespace d88file_1_3, and
# beside them the same five for 1.2.0's FsVolume, in the global namespace.
public_api=(
  'D88File::D88File()'
  'D88File::~D88File()'
  'D88File::Open(char const*)'
  'D88File::SelectDisk(int)'
  'D88File::SetSectorRange(int, int)'
  'D88File::ReadSector(int, int, int, int, int, unsigned char*, int)'
  'D88File::ReadSectors(int, int, int, int, int, unsigned char*, int)'
  'D88File::ReadSectorIds(int, unsigned char*, int)'
  'D88File::ReadSectorRecords(int, D88Record*, int, D88WalkEnd*)'
  'D88File::GetDiskOffset(int) const'
  'D88File::GetTrackOffset(int) const'
  'D88File::ReadWriteProtect()'
  'D88File::ReadFileSize()'
  'D88File::ReadBytes(long, unsigned char*, int)'
  'd88file_1_3::DetectFileSystem(D88File&, d88file_1_3::FsVolume&)'
  'd88file_1_3::ListFileSystem(D88File&, d88file_1_3::FsVolume&)'
  'd88file_1_3::ReadFsFile(D88File&, d88file_1_3::FsVolume const&, FsFile const&, long, bool (*)(void*, unsigned char const*, int), void*)'
  'd88file_1_3::ReadFsFileToBuffer(D88File&, d88file_1_3::FsVolume const&, FsFile const&, long, unsigned char*, int)'
  'd88file_1_3::FormatFsPath(d88file_1_3::FsVolume const&, int, char*, int)'
  'DetectFileSystem(D88File&, FsVolume&)'
  'ListFileSystem(D88File&, FsVolume&)'
  'ReadFsFile(D88File&, FsVolume const&, FsFile const&, long, bool (*)(void*, unsigned char const*, int), void*)'
  'ReadFsFileToBuffer(D88File&, FsVolume const&, FsFile const&, long, unsigned char*, int)'
  'FormatFsPath(FsVolume const&, int, char*, int)'
  'FsKindName(FsKind)'
  'FsFileTypeName(FsFileType)'
  'FsFaultName(FsFaultCode)'
  'FsAttributeName(unsigned int)'
  'FsImage::FsImage()'
  'FsImage::Load(D88File&)'
  'FsImage::Clear()'
  'FsImage::CopyBytes(long, unsigned char*, int)'
  'FsImage::ReadSector(FsSectorId const&, unsigned char*)'
  'FsImage::CanWrite(FsSectorId const&)'
  'FsImage::WriteSector(FsSectorId const&, unsigned char const*)'
  'FsImage::Save(_IO_FILE*)'
  'FsFormatKindName(FsFormatKind)'
  'FindFsFormatKind(char const*, FsFormatKind*)'
  'FsPutTypeName(FsPutType)'
  'FormatFsImage(FsFormatKind, unsigned char const*, int, _IO_FILE*)'
  'd88file_1_3::PutFsFile(FsImage&, d88file_1_3::FsVolume const&, FsPutRequest const&, unsigned char const*, long)'
  'd88file_1_3::RemoveFsFile(FsImage&, d88file_1_3::FsVolume const&, char const*)'
  'd88file_1_3::MakeFsDirectory(FsImage&, d88file_1_3::FsVolume const&, char const*, FsDate const&)'
  'd88file_1_3::WriteFsBoot(FsImage&, d88file_1_3::FsVolume const&, FsBootRequest const&, unsigned char const*, long)'
  'D88Writer::D88Writer()'
  'D88Writer::Start(_IO_FILE*)'
  'D88Writer::WriteBytes(unsigned char const*, int)'
  'D88Writer::BeginDisk(unsigned char const*)'
  'D88Writer::BeginTrack(int)'
  'D88Writer::ShareTrack(int, int)'
  'D88Writer::WriteRecord(D88Record const&, unsigned char const*)'
  'D88Writer::WriteTrackBytes(unsigned char const*, int)'
  'D88Writer::EndDisk()'
  'D88Writer::Finish()'
)

# needed FILE: the shared libraries FILE names in its dynamic section.
needed() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}

# run_listing PROGRAM LIBDIR: runs a consumer on the sample, finding the
# shared reader (if any) in LIBDIR only, and compares its listing.
run_listing() {
  local program=$1 libdir=$2
  LD_LIBRARY_PATH=$libdir timeout 60 "$program" "$build/sample.d88" 29 >"$work/listed.txt" ||
    fail "$program failed"
  diff -u "$expected" "$work/listed.txt" || fail "$program listed the sample wrongly"
}

# run_blank PROGRAM LIBDIR: runs a writers' consumer, which formats a disk
# and reads it back.
run_blank() {
  local program=$1 libdir=$2 got
  got=$(LD_LIBRARY_PATH=$libdir timeout 60 "$program" "$work/blank.d88") || fail "$program failed"
  [[ $got == 'fat12-2d: "BLANK", fat12, 354 clusters, 0 files' ]] ||
    fail "$program read its fresh disk back as: $got"
  rm -f "$work/blank.d88"
}

# run_listing_1_2_0 PROGRAM LIBDIR: runs the program built against 1.2.0's
# header on the image of many files, under valgrind where it is installed
# (its own guard after the volume catches a write past it either way), and
# compares what it was given.
run_listing_1_2_0() {
  local program=$1 libdir=$2 runner=()
  if command -v valgrind >/dev/null; then
    runner=(valgrind -q --error-exitcode=99)
  fi
  LD_LIBRARY_PATH=$libdir timeout 120 "${runner[@]}" "$program" "$work/many.d88" \
    >"$work/listed-1.2.0.txt" || fail "$program failed (status $?)"
  diff -u "$expected_1_2_0" "$work/listed-1.2.0.txt" ||
    fail "$program, built against 1.2.0, was given another listing"
}

# check_prefix NAME PREFIX: both consumers built against PREFIX and run, and
# its tool compared with the build tree's.
check_prefix() {
  local name=$1 prefix=$2
  check_tree "$prefix"
  local pc_dir libdir linkage=static
  pc_dir=$(dirname "$(find "$prefix" -path '*/pkgconfig/d88file.pc' | head -n 1)")
  libdir=$(dirname "$pc_dir")
  [[ -e $libdir/libd88file.so.1 ]] && linkage=shared

  cmake -S "$here" -B "$work/$name-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >"$work/$name-configure.log" 2>&1 || {
    cat "$work/$name-configure.log" >&2
    fail "$name: configuring the CMake consumer"
  }
  cmake --build "$work/$name-cmake" >"$work/$name-build.log" 2>&1 || {
    cat "$work/$name-build.log" >&2
    fail "$name: building the CMake consumer"
  }
  run_listing "$work/$name-cmake/d88_list" "$libdir"
  run_blank "$work/$name-cmake/d88_blank" "$libdir"
  run_listing_1_2_0 "$work/$name-cmake/d88_list_1_2_0" "$libdir"

  local flags
  flags=$(PKG_CONFIG_PATH=$pc_dir PKG_CONFIG_LIBDIR=$pc_dir pkg-config --cflags --libs d88file) ||
    fail "$name: pkg-config does not know d88file"
  local version project_version
  version=$(PKG_CONFIG_LIBDIR=$pc_dir pkg-config --modversion d88file)
  project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [[ $version == "$project_version" ]] || fail "$name: d88file.pc says $version, the project $project_version"
  # shellcheck disable=SC2086 # the flags are words for the compiler
  g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$work/$name-pc" "$here/d88_list.cpp" $flags ||
    fail "$name: building with pkg-config --cflags --libs d88file ($flags)"
  run_listing "$work/$name-pc" "$libdir"
  # shellcheck disable=SC2086 # the flags are words for the compiler
  g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$work/$name-pc-blank" "$here/d88_blank.cpp" \
    $flags || fail "$name: building the writers' consumer with pkg-config"
  run_blank "$work/$name-pc-blank" "$libdir"

  local program deps
  for program in "$work/$name-cmake/d88_list" "$work/$name-pc" "$work/$name-cmake/d88_blank" \
    "$work/$name-pc-blank" "$work/$name-cmake/d88_list_1_2_0"; do
    deps=$(needed "$program")
    if [[ $linkage == shared ]]; then
      grep -qx libd88file.so.1 <<<"$deps" || fail "$program is not linked to libd88file.so.1"
    else
      ! grep -q libd88file <<<"$deps" || fail "$program needs a shared libd88file"
    fi
  done
  if [[ $linkage == shared ]]; then
    # The program built against 1.2.0 asks for 1.2.0's symbols, as one
    # built then does, and got them from today's library.
    # Read whole before grep: under pipefail, a grep -q that stops at its
    # match can end nm with SIGPIPE and fail the pipeline.
    local undefined
    undefined=$(nm -D --undefined-only "$work/$name-cmake/d88_list_1_2_0" | c++filt)
    grep -q ' U ListFileSystem(D88File&, FsVolume&)$' <<<"$undefined" ||
      fail "d88_list_1_2_0 does not call 1.2.0's ListFileSystem"
    local soname exported
    soname=$(readelf -d "$libdir/libd88file.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ $soname == libd88file.so.1 ]] || fail "libd88file's SONAME is '$soname'"
    # Exactly the public functions that are not inline: no private helper,
    # which could then not change without breaking the ABI.
    exported=$(nm -D --defined-only "$libdir/libd88file.so.1" | c++filt |
      sed 's/^[0-9a-fA-F]* [A-Za-z] //' | sort -u)
    diff -u <(printf '%s\n' "${public_api[@]}" | sort -u) <(printf '%s\n' "$exported") ||
      fail "libd88file.so.1 exports other symbols than its classes' public functions (- missing, + extra)"
  fi

  # Every installed tool links the reader statically; d88extract cuts the
  # same file as the one in the build tree.
  for program in "$prefix"/bin/*; do
    deps=$(needed "$program")
    ! grep -q libd88file <<<"$deps" || fail "$program needs a shared libd88file"
  done
  mkdir "$work/$name-run"
  (cd "$work/$name-run" && timeout 60 "$prefix/bin/d88extract" "$build/sample.d88" >/dev/null)
  cmp "$work/$name-run/PROG" "$work/built/PROG" || fail "$name: the installed tool's PROG differs"
  echo "consumer: $name ($linkage libd88file): CMake and pkg-config consumers (reader and" \
    "writers) built and run; the program built against 1.2.0 given its 2,048 files;" \
    "installed tool as expected"
}

if [[ -n $given_prefix ]]; then
  check_prefix installed "$given_prefix"
  exit 0
fi

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
echo "installed into a temporary prefix: $(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')"
check_prefix static-install "$work/prefix"

# The same tree with the reader as a shared library, tests left out.
if [[ -n $shared_build ]]; then
  grep -qx 'BUILD_SHARED_LIBS:[A-Z]*=ON' "$shared_build/CMakeCache.txt" ||
    fail "$shared_build is not a shared-library build"
else
  shared_build=$work/shared-build
  cmake -S "$root" -B "$shared_build" -DBUILD_SHARED_LIBS=ON -DD88_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >"$work/shared-configure.log" 2>&1 || {
    cat "$work/shared-configure.log" >&2
    fail "configuring the shared build"
  }
fi
cmake --build "$shared_build" -j "$(nproc 2>/dev/null || echo 2)" >"$work/shared-build.log" 2>&1 || {
  tail -n 40 "$work/shared-build.log" >&2
  fail "building the shared build"
}
cmake --install "$shared_build" --prefix "$work/prefix-shared" >"$work/shared-install.log"
check_prefix shared-install "$work/prefix-shared"

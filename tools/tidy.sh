#!/usr/bin/env bash
# Runs clang-tidy, with the repository's .clang-tidy files, over every tracked
# .cpp file and fails on any finding. Each file is checked with the flags of
# the build that compiles it: BUILD_DIR for all but the fuzz targets, a clang
# fuzz build for those, since only such a build compiles them, and the
# consumer project's own flags for tests/consumer. A tracked file that none of
# these covers fails the run too, so that nothing goes unchecked unnoticed.
#
# Usage: tools/tidy.sh BUILD_DIR [FUZZ_BUILD_DIR]
#   BUILD_DIR       a configured build, as CI makes it:
#                     cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DD88_WERROR=ON \
#                           -DD88_BUILD_BENCHMARKS=ON
#   FUZZ_BUILD_DIR  a fuzz build such as fuzz/run.sh makes; configured here
#                   (nothing is built) when it holds no compile_commands.json.
#                   Without it a temporary one is configured, and removed after.
# CLANG_TIDY picks another clang-tidy (default: clang-tidy), CXX_FOR_FUZZING
# another clang++ for the fuzz build (as for fuzz/run.sh), TIDY_JOBS the
# number of clang-tidy processes (default: one per core).
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [FUZZ_BUILD_DIR]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd -P)
clang_tidy=${CLANG_TIDY:-clang-tidy}
jobs=${TIDY_JOBS:-$(nproc 2>/dev/null || echo 2)}
started=$SECONDS

fail() {
  echo "tidy: FAILED: $*" >&2
  exit 1
}

command -v "$clang_tidy" >/dev/null || fail "$clang_tidy not found (set CLANG_TIDY)"
version=$("$clang_tidy" --version | sed -n 's/.*LLVM version \([0-9.]*\).*/\1/p')

work=$(mktemp -d "${TMPDIR:-/tmp}/d88tidy.XXXXXX")
trap 'rm -rf "$work"' EXIT

# check_build DIR: DIR holds a compile database of this checkout.
check_build() {
  local dir=$1 source
  [[ -f $dir/compile_commands.json ]] || fail "$dir has no compile_commands.json; configure it first"
  source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt" 2>/dev/null)
  [[ -n $source && $(cd "$source" 2>/dev/null && pwd -P) == "$root" ]] ||
    fail "$dir was configured from ${source:-an unknown source}, not from $root"
}

# configure_fuzz DIR: the fuzz build's compile database, with fuzz/run.sh's
# settings so that the directory serves it as well.
configure_fuzz() {
  local dir=$1
  echo "tidy: configuring the fuzz build in $dir"
  cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER="${CXX_FOR_FUZZING:-clang++}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DD88_BUILD_FUZZERS=ON -DD88_BUILD_TESTS=OFF \
    -DD88_BUILD_BENCHMARKS=OFF -DD88_WERROR=ON >"$dir/configure.log" 2>&1 || {
    tail -n 20 "$dir/configure.log" >&2
    fail "cannot configure the fuzz build in $dir"
  }
}

git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || fail "$root is not a git checkout"
build_dir=$(cd "$1" 2>/dev/null && pwd -P) || fail "no build directory $1"
check_build "$build_dir"
if [[ $# -eq 2 ]]; then
  mkdir -p "$2"
  fuzz_dir=$(cd "$2" && pwd -P)
  [[ -f $fuzz_dir/compile_commands.json ]] || configure_fuzz "$fuzz_dir"
else
  fuzz_dir=$work/fuzz-build
  mkdir "$fuzz_dir"
  configure_fuzz "$fuzz_dir"
fi
check_build "$fuzz_dir"

# The files each database compiles, one absolute path a line.
list_files() {
  sed -n 's/^ *"file": *"\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json"
}
list_files "$build_dir" >"$work/build.files"
list_files "$fuzz_dir" >"$work/fuzz.files"

# Pairs of (how, file) for xargs, where how is the database to take the
# flags from. The main build wins where both have a file, so the shared
# sources are checked once.
: >"$work/jobs"
uncovered=()
count=0
while IFS= read -r file; do
  path=$root/$file
  if grep -qxF "$path" "$work/build.files"; then
    how=$build_dir
  elif grep -qxF "$path" "$work/fuzz.files"; then
    how=$fuzz_dir
  elif [[ $file == tests/consumer/* ]]; then
    # A project of its own, built against the installed reader; no build
    # here compiles it, so it gets the flags its own build would give it.
    how=consumer
  elif [[ $file == tools/hold_file.cpp ]]; then
    # A Windows program, which only tools/cross_check.sh builds: it is
    # checked there, against MinGW's headers.
    continue
  elif [[ $file == web/* ]]; then
    # The page's interface, which only an Emscripten build compiles: checked
    # as a native compile over the same headers.
    how=web
  else
    uncovered+=("$file")
    continue
  fi
  printf '%s\0%s\0' "$how" "$path" >>"$work/jobs"
  count=$((count + 1))
done < <(git -C "$root" ls-files '*.cpp')
((count > 0)) || fail "no tracked .cpp file is in a compile database"

echo "tidy: clang-tidy $version on $count files, $jobs at a time"
mkdir "$work/logs"
# Each run leaves its output and exit status in the log directory; xargs
# itself must not stop at the first file with findings.
export clang_tidy work root
# shellcheck disable=SC2016 # the job expands its own arguments and exports
xargs -0 -n 2 -P "$jobs" bash -c '
  file=${2#"$root"/}
  log=$work/logs/$(printf %s "$file" | tr / _)
  if [[ $1 == consumer ]]; then
    # The installed include/disk_image/ holds the file-system headers
    # too.
    set -- "$2" -- -std=c++17 -I"$root/disk_image" -I"$root/file_system"
  elif [[ $1 == web ]]; then
    set -- "$2" -- -std=c++17 -I"$root/disk_image" -I"$root/extract_tool" -I"$root/image_check" \
      -I"$root/info_tool" -I"$root/file_system" -I"$root/fs_tool" -I"$root/text_codec" \
      -I"$root/fix_tool" -I"$root/disk_formats"
  else
    set -- -p "$1" "$2"
  fi
  status=0
  "$clang_tidy" --quiet "$@" >"$log.out" 2>&1 || status=$?
  echo "$status $file" >"$log.status"
' tidy-job <"$work/jobs"

# Findings in a shared header come once per file that includes it: print
# each one once, from its first line up to the next finding, with paths
# relative to the checkout.
finding='^[^ ].*:[0-9]+:[0-9]+: (warning|error): '
cat "$work"/logs/*.out >"$work/all"
grep -vE '^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?generated\.$' \
  "$work/all" >"$work/filtered" || true
awk -v finding="$finding" -v root="$root/" '
  $0 ~ finding { keep = !seen[$0]++ }
  keep { print substr($0, 1, length(root)) == root ? substr($0, length(root) + 1) : $0 }
' "$work/filtered" >"$work/findings"
findings=$(grep -cE "$finding" "$work/findings" || true)

# A run that failed without a finding (a crash, an unreadable flag) shows
# its whole output.
broken=()
for status_file in "$work"/logs/*.status; do
  log=${status_file%.status}.out
  read -r status file <"$status_file"
  if [[ $status != 0 ]] && ! grep -qE "$finding" "$log"; then
    broken+=("$file")
    cat "$log" >&2
  fi
done

problems=()
if ((findings > 0)); then
  cat "$work/findings"
  files=$(grep -E "$finding" "$work/findings" | cut -d: -f1 | sort -u | tr '\n' ' ')
  problems+=("$findings findings in ${files% }")
fi
if ((${#broken[@]} > 0)); then
  problems+=("clang-tidy failed on ${broken[*]}")
fi
if ((${#uncovered[@]} > 0)); then
  problems+=("not checked, in no compile database: ${uncovered[*]} (BUILD_DIR needs the tests\
 and -DD88_BUILD_BENCHMARKS=ON, FUZZ_BUILD_DIR -DD88_BUILD_FUZZERS=ON; a file no build compiles\
 needs a line in this script)")
fi
elapsed=$((SECONDS - started))
if ((${#problems[@]} > 0)); then
  joined=$(printf '%s; ' "${problems[@]}")
  fail "${joined%; } (${elapsed}s)"
fi
echo "tidy: OK: no findings in $count files (${elapsed}s)"

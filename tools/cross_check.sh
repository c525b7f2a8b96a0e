#!/usr/bin/env bash
# Shows that the tools give the same result off x86-64 Linux. It cross-builds
# d88extract and d88info for s390x (big-endian) and for 64-bit Windows
# (MinGW-w64), both with warnings as errors, then runs the native tool, the s390x one under
# qemu-s390x and the Windows one under wine on the same images: the sample,
# the fuzz seed corpus and tools/write_fixtures' images, all written by native
# programs of NATIVE_BUILD_DIR. Each run gets a fresh directory; stdout,
# stderr, the exit status and PROG must match byte for byte (wine's text-mode
# stdout and stderr modulo CRLF). Last, PROG is checked to be replaced when it
# is another file and left alone when it is the image itself, on every
# platform. d88info is then run the same three ways on the same images, and
# its stdout, stderr and exit status must match too, and so must d88fs's
# listings (text and JSON) and the files its get writes, on the
# file-system images of tools/write_fs_fixtures and the rest; d88fs's writes
# (format, put and mkdir on a disk of every kind), whose messages and images
# must match; and d88fix, whose log, exit status and mended image must match
# byte for byte; and under wine, that d88fix refuses an OUTPUT named as a
# Windows device and names one that another program holds as a sharing
# violation; and d88conv, whose list, exit status and output must match too,
# to and from each format, on the sample and the formats' fuzz seeds. Missing
# Debian packages are installed first (run as root).
#
# Usage: bash tools/cross_check.sh NATIVE_BUILD_DIR
# NATIVE_BUILD_DIR is a configured native build of this tree; the targets the
# check needs are brought up to date in it. Cross builds go to build-s390x and
# build-mingw in the repository's root.
set -euo pipefail

if [[ $# -ne 1 || ! -f $1/CMakeCache.txt ]]; then
  echo "usage: $0 NATIVE_BUILD_DIR (a configured native build)" >&2
  exit 2
fi
export LC_ALL=C
source_dir=$(cd "$(dirname "$0")/.." && pwd)
native_dir=$(cd "$1" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

source "$source_dir/tools/common.sh"
with_wine=0
wine_runs_here && with_wine=1

make_work

# fail MESSAGE...: stops the check.
fail() {
  echo "cross-check: FAILED: $*" >&2
  exit 1
}

packages=(g++-s390x-linux-gnu qemu-user g++-mingw-w64-x86-64)
((with_wine)) && packages+=(wine64)
install_missing cross-check "$work/apt.log" "${packages[@]}"

# cross_build NAME TOOLCHAIN TARGET...: configures and builds build-NAME,
# warnings as errors. The tests need GoogleTest for the target, and the
# sample and seed writers would have to run there, so only TARGETs are built.
cross_build() {
  local name=$1 toolchain=$2
  shift 2
  local dir=$source_dir/build-$name
  cmake -S "$source_dir" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$source_dir/tools/toolchains/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DD88_WERROR=ON -DD88_BUILD_TESTS=OFF \
    -DD88_BUILD_BENCHMARKS=OFF -DD88_BUILD_FUZZERS=OFF >"$work/$name-configure.log" 2>&1 || {
    tail -n 30 "$work/$name-configure.log" >&2
    fail "configuring the $name build"
  }
  # A cache from an older configuration could have lost the option.
  grep -q -- '-Werror' "$dir/compile_commands.json" || fail "$name build compiles without -Werror"
  cmake --build "$dir" -j "$jobs" --target "$@" >"$work/$name-build.log" 2>&1 || {
    tail -n 40 "$work/$name-build.log" >&2
    fail "building $* for $name"
  }
}

echo "== Native tool and image writers in $native_dir"
cmake --build "$native_dir" -j "$jobs" --target d88extract d88info d88fix sample_image \
  make_fuzz_seeds write_fixtures d88fs write_fs_fixtures d88conv make_format_seeds \
  >"$work/native-build.log" 2>&1 || {
  tail -n 40 "$work/native-build.log" >&2
  fail "building the native targets"
}
images=$work/images
mkdir -p "$images/seeds" "$images/fixtures"
cp "$native_dir/sample.d88" "$images/sample.d88"
"$native_dir/make_fuzz_seeds" "$images/seeds"
"$native_dir/write_fixtures" "$images/fixtures"
mkdir -p "$images/fs"
"$native_dir/write_fs_fixtures" "$images/fs"
mkdir -p "$images/formats"
"$native_dir/make_format_seeds" "$images/formats"
# A file past 2 GiB, sparse: the sample, then a hole. Only the 64-bit calls
# tell its size on Windows, where long has 32 bits.
cp "$native_dir/sample.d88" "$images/past_2_gib.d88"
truncate -s $(((2 << 30) + 688)) "$images/past_2_gib.d88"

echo "== s390x build (s390x-linux-gnu-g++, -Werror), run under qemu-s390x"
cross_build s390x s390x-linux-gnu.cmake d88extract d88info d88fs d88fix d88conv
s390x_tool=$source_dir/build-s390x/d88extract
s390x_conv=$source_dir/build-s390x/d88conv
s390x_info=$source_dir/build-s390x/d88info
s390x_fix=$source_dir/build-s390x/d88fix
elf_header=$(s390x-linux-gnu-readelf -h "$s390x_tool")
grep -q 'big endian' <<<"$elf_header" || fail "$s390x_tool is not big-endian"
grep -q 'IBM S/390' <<<"$elf_header" || fail "$s390x_tool is not an s390x program"
fields=$(sed -n 's/^ *\(Class\|Data\|Machine\): *//p' <<<"$elf_header" | paste -sd ';' | sed 's/;/; /g')
echo "s390x: $s390x_tool: $fields"

echo "== Windows build (x86_64-w64-mingw32-g++, -Werror)"
cross_build mingw mingw-w64-x86_64.cmake d88extract d88info disk_image d88fs d88fix d88conv
mingw_tool=$source_dir/build-mingw/d88extract.exe
mingw_conv=$source_dir/build-mingw/d88conv.exe
mingw_info=$source_dir/build-mingw/d88info.exe
mingw_fix=$source_dir/build-mingw/d88fix.exe
grep -q 'file format pei-x86-64' <<<"$(x86_64-w64-mingw32-objdump -f "$mingw_tool")" ||
  fail "$mingw_tool is not a 64-bit Windows program"
dlls=$(x86_64-w64-mingw32-objdump -p "$mingw_tool" | sed -n 's/^[[:space:]]*DLL Name: //p' | xargs)
echo "mingw: $mingw_tool, $mingw_info and libd88file.a built clean; imports: $dlls"
# tools/tidy.sh sees only the POSIX side of the tool; its Windows lines get
# the same checks here, against MinGW's headers.
if command -v clang-tidy >/dev/null; then
  gcc_include=$(x86_64-w64-mingw32-g++ -print-file-name=include)
  clang-tidy --quiet "$source_dir/extract_tool/main.cpp" -- --target=x86_64-w64-mingw32 -std=c++17 \
    -I"$source_dir/disk_image" -I"$source_dir/extract_tool" -I"$source_dir/tool_support" \
    -isystem "$gcc_include/c++" -isystem "$gcc_include/c++/x86_64-w64-mingw32" \
    >"$work/tidy-windows.log" 2>&1 || {
    grep -v '^[0-9]* warnings generated' "$work/tidy-windows.log" >&2
    fail "clang-tidy on the Windows side of extract_tool/main.cpp"
  }
  echo "mingw: clang-tidy clean on the Windows side of extract_tool/main.cpp"
  clang-tidy --quiet "$source_dir/fix_tool/main.cpp" -- --target=x86_64-w64-mingw32 -std=c++17 \
    -DD88_VERSION='"0"' -I"$source_dir/disk_image" -I"$source_dir/extract_tool" \
    -I"$source_dir/image_check" -I"$source_dir/fix_tool" -I"$source_dir/tool_support" \
    -I"$source_dir/text_codec" -isystem "$gcc_include/c++" \
    -isystem "$gcc_include/c++/x86_64-w64-mingw32" >"$work/tidy-windows-fix.log" 2>&1 || {
    grep -v '^[0-9]* warnings generated' "$work/tidy-windows-fix.log" >&2
    fail "clang-tidy on the Windows side of fix_tool/main.cpp"
  }
  echo "mingw: clang-tidy clean on the Windows side of fix_tool/main.cpp"
  clang-tidy --quiet "$source_dir/conv_tool/main.cpp" -- --target=x86_64-w64-mingw32 -std=c++17 \
    -DD88_VERSION='"0"' -I"$source_dir/disk_image" -I"$source_dir/disk_formats" \
    -I"$source_dir/text_codec" -I"$source_dir/tool_support" -isystem "$gcc_include/c++" \
    -isystem "$gcc_include/c++/x86_64-w64-mingw32" >"$work/tidy-windows-conv.log" 2>&1 || {
    grep -v '^[0-9]* warnings generated' "$work/tidy-windows-conv.log" >&2
    fail "clang-tidy on the Windows side of conv_tool/main.cpp"
  }
  echo "mingw: clang-tidy clean on the Windows side of conv_tool/main.cpp"
  for support in durable_output same_file tool_startup; do
    clang-tidy --quiet "$source_dir/tool_support/$support.cpp" -- --target=x86_64-w64-mingw32 \
      -std=c++17 -I"$source_dir/tool_support" -I"$source_dir/text_codec" \
      -isystem "$gcc_include/c++" -isystem "$gcc_include/c++/x86_64-w64-mingw32" \
      >"$work/tidy-windows-$support.log" 2>&1 || {
      grep -v '^[0-9]* warnings generated' "$work/tidy-windows-$support.log" >&2
      fail "clang-tidy on the Windows side of tool_support/$support.cpp"
    }
  done
  echo "mingw: clang-tidy clean on the Windows side of tool_support/*.cpp"
  clang-tidy --quiet "$source_dir/fs_tool/command_names.cpp" -- --target=x86_64-w64-mingw32 \
    -std=c++17 -I"$source_dir/fs_tool" -isystem "$gcc_include/c++" \
    -isystem "$gcc_include/c++/x86_64-w64-mingw32" >"$work/tidy-windows-names.log" 2>&1 || {
    grep -v '^[0-9]* warnings generated' "$work/tidy-windows-names.log" >&2
    fail "clang-tidy on the Windows side of fs_tool/command_names.cpp"
  }
  echo "mingw: clang-tidy clean on the Windows side of fs_tool/command_names.cpp"
  clang-tidy --quiet "$source_dir/tools/hold_file.cpp" -- --target=x86_64-w64-mingw32 -std=c++17 \
    -isystem "$gcc_include/c++" -isystem "$gcc_include/c++/x86_64-w64-mingw32" \
    >"$work/tidy-windows-hold.log" 2>&1 || {
    grep -v '^[0-9]* warnings generated' "$work/tidy-windows-hold.log" >&2
    fail "clang-tidy on tools/hold_file.cpp"
  }
  echo "mingw: clang-tidy clean on tools/hold_file.cpp"
fi

runners=(native s390x)
if ((with_wine)); then
  start_wine "$work"
  runners+=(wine)
  echo "wine: $("$wine" --version 2>/dev/null || echo wine) in a fresh prefix"
fi

# The tools decode code page 932 with their own table; it must map every
# pair as the platforms' own decoders do: glibc's iconv CP932 natively and
# Windows' MultiByteToWideChar, here wine's, from which it was not made.
echo "== The code page 932 table against each platform's own decoder"
grep -v '^//' "$source_dir/tools/cp932_table.inc" | tr ',' '\n' | tr -d ' ' | grep . \
  >"$work/cp932-table.txt"
cp932_runners=(native)
cmake --build "$native_dir" -j "$jobs" --target platform_cp932 >"$work/cp932-build.log" 2>&1 || {
  tail -n 20 "$work/cp932-build.log" >&2
  fail "building platform_cp932"
}
"$native_dir/platform_cp932" >"$work/cp932-native.txt" || fail "platform_cp932 natively"
if ((with_wine)); then
  x86_64-w64-mingw32-g++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -Wshadow -Werror -static \
    -o "$work/platform_cp932.exe" "$source_dir/tools/platform_cp932.cpp" ||
    fail "building platform_cp932.exe"
  "$wine" "$work/platform_cp932.exe" </dev/null | tr -d '\r' >"$work/cp932-wine.txt" ||
    fail "platform_cp932.exe under wine"
  cp932_runners+=(wine)
fi
for runner in "${cp932_runners[@]}"; do
  differing=$(paste -d ' ' "$work/cp932-table.txt" "$work/cp932-$runner.txt" |
    awk '$1 != $2' | wc -l)
  pairs=$(wc -l <"$work/cp932-$runner.txt")
  ((pairs == 11280 && differing == 0)) ||
    fail "code page 932 $runner: $pairs pairs, $differing of them not as the table maps them"
  echo "code page 932 $runner: the table maps all $pairs pairs as the platform does"
done

# run_in RUNNER CWD RESULT_DIR COMMAND...: runs COMMAND in CWD with no
# input and keeps stdout, stderr and the exit status in RESULT_DIR, each
# stream also with LF line ends (Windows writes text-mode streams with CRLF).
run_in() {
  local runner=$1 cwd=$2 result=$3 status=0 stream
  shift 3
  (cd "$cwd" && exec "$@" </dev/null >"$result/out" 2>"$result/err") || status=$?
  echo "$status" >"$result/status"
  for stream in out err; do
    if [[ $runner == wine ]]; then
      sed 's/\r$//' "$result/$stream" >"$result/$stream.lf"
    else
      cp "$result/$stream" "$result/$stream.lf"
    fi
  done
}

# run RUNNER RESULT_DIR SETUP IMAGE: runs the tool of RUNNER on IMAGE in
# RESULT_DIR/cwd, a fresh directory laid out by SETUP, and keeps stdout,
# stderr and the exit status beside it.
run() {
  local runner=$1 result=$2 setup=$3 image=$4
  local cwd=$result/cwd argument=$image
  mkdir -p "$cwd"
  case $setup in
    plain) ;;
    prog_exists) printf 'an older PROG\n' >"$cwd/PROG" ;;
    image_is_prog)
      cp "$image" "$cwd/PROG"
      argument=PROG
      ;;
    hard_link)
      cp "$image" "$cwd/image.d88"
      ln "$cwd/image.d88" "$cwd/PROG"
      argument=image.d88
      ;;
    other_case)
      cp "$image" "$cwd/PROG"
      argument=prog
      ;;
  esac
  local command
  case $runner in
    native) command=("$native_dir/d88extract") ;;
    s390x) command=(qemu-s390x -L /usr/s390x-linux-gnu "$s390x_tool") ;;
    wine) command=("$wine" "$mingw_tool") ;;
  esac
  run_in "$runner" "$cwd" "$result" "${command[@]}" "$argument"
}

# differences EXPECTED ACTUAL: names what differs between two results.
differences() {
  local expected=$1 actual=$2 found=()
  cmp -s "$expected/out.lf" "$actual/out.lf" || found+=(stdout)
  cmp -s "$expected/err.lf" "$actual/err.lf" || found+=(stderr)
  cmp -s "$expected/status" "$actual/status" ||
    found+=("exit $(cat "$expected/status")/$(cat "$actual/status")")
  if [[ -e $expected/cwd/PROG || -e $actual/cwd/PROG ]]; then
    cmp -s "$expected/cwd/PROG" "$actual/cwd/PROG" 2>/dev/null || found+=(PROG)
  fi
  if [[ -e $expected/cwd/mended.d88 || -e $actual/cwd/mended.d88 ]]; then
    cmp -s "$expected/cwd/mended.d88" "$actual/cwd/mended.d88" 2>/dev/null ||
      found+=(mended.d88)
  fi
  local converted
  for converted in "$expected"/cwd/converted.* "$actual"/cwd/converted.*; do
    [[ -e $converted ]] || continue
    cmp -s "$expected/cwd/${converted##*/}" "$actual/cwd/${converted##*/}" 2>/dev/null ||
      found+=("${converted##*/}")
  done
  echo "${found[*]}"
}

# prog_size RESULT_DIR: PROG's size, or "none".
prog_size() {
  if [[ -e $1/cwd/PROG ]]; then
    echo "$(wc -c <"$1/cwd/PROG") bytes"
  else
    echo none
  fi
}

# show_difference EXPECTED ACTUAL RUNNER: the start of what differs.
show_difference() {
  local expected=$1 actual=$2 runner=$3 stream
  for stream in out err; do
    diff -u --label "native std$stream" --label "$runner std$stream" \
      "$expected/$stream.lf" "$actual/$stream.lf" | head -n 12 || true
  done
  if ! cmp -s "$expected/cwd/PROG" "$actual/cwd/PROG" 2>/dev/null; then
    local at
    at=$(cmp "$expected/cwd/PROG" "$actual/cwd/PROG" 2>&1 | sed -n 's/.* differ: [a-z]* \([0-9]*\),.*/\1/p')
    echo "PROG: native $(prog_size "$expected"), $runner $(prog_size "$actual")${at:+, first difference at byte $at}"
  fi
}

# compare_runners CASE_DIR RUN [ARG...]: calls RUN RUNNER CASE_DIR/RUNNER
# ARG... for each runner, the native one first, and compares every other
# result with the native one. Sets line (a word for each runner) and details
# (what differs), and counts each differing runner in failed.
compare_runners() {
  local case_dir=$1 run_with=$2 runner differing
  shift 2
  line=""
  details=""
  for runner in "${runners[@]}"; do
    if [[ " ${skip_runners:-} " == *" $runner "* ]]; then
      line+=$(printf ' %s %-9s' "$runner" skipped)
      continue
    fi
    "$run_with" "$runner" "$case_dir/$runner" "$@"
    [[ $runner == native ]] && continue
    differing=$(differences "$case_dir/native" "$case_dir/$runner")
    if [[ -z $differing ]]; then
      line+=$(printf ' %s %-9s' "$runner" identical)
    else
      line+=" $runner DIFFERS ($differing)"
      failed=$((failed + 1))
      details+=$(show_difference "$case_dir/native" "$case_dir/$runner" "$runner")$'\n'
    fi
  done
}

echo "== Each image: native against ${runners[*]:1}"
checked=0
failed=0
all_images=("$images/sample.d88" "$images"/seeds/*.d88 "$images"/fixtures/*.d88
  "$images/past_2_gib.d88" "$images/no_such_image.d88" "$images")
for image in "${all_images[@]}"; do
  label=${image#"$images"/}
  [[ $image == "$images" ]] && label="(a directory)"
  [[ -e $image ]] || label="(a missing file)"
  checked=$((checked + 1))
  case_dir=$work/runs/$checked
  compare_runners "$case_dir" run plain "$image"
  printf '%-30s%s (exit %s, %s trace lines, PROG %s)\n' "$label" "$line" \
    "$(cat "$case_dir/native/status")" "$(wc -l <"$case_dir/native/out")" \
    "$(prog_size "$case_dir/native")"
  if [[ -n $details ]]; then
    printf '%s' "$details" | sed 's/^/    /' >&2
  fi
done

echo "== PROG beside the image: replaced when another file, kept when the image itself"
sample=$images/sample.d88
refusal="PROG is the image being read; not overwritten."
run native "$work/guard/reference" plain "$sample"
guard_cases=(prog_exists image_is_prog hard_link)
((with_wine)) && guard_cases+=(other_case)
for setup in "${guard_cases[@]}"; do
  line=""
  for runner in "${runners[@]}"; do
    # Only Windows finds PROG under another case of its name.
    [[ $setup == other_case && $runner != wine ]] && continue
    result=$work/guard/$setup/$runner
    run "$runner" "$result" "$setup" "$sample"
    status=$(cat "$result/status")
    if [[ $setup == prog_exists ]]; then
      cmp -s "$result/cwd/PROG" "$work/guard/reference/cwd/PROG" && [[ $status == 0 ]] &&
        [[ ! -s $result/err.lf ]] && ok=1 || ok=0
    else
      cmp -s "$result/cwd/PROG" "$sample" && [[ $status == 1 && ! -s $result/out.lf ]] &&
        printf '%s\n' "$refusal" | cmp -s - "$result/err.lf" && ok=1 || ok=0
    fi
    if ((ok)); then
      line+=" $runner ok"
      continue
    fi
    outcome="PROG neither extracted nor the image"
    if cmp -s "$result/cwd/PROG" "$work/guard/reference/cwd/PROG"; then
      outcome="PROG extracted"
    elif cmp -s "$result/cwd/PROG" "$sample"; then
      outcome="PROG still the image"
    elif printf 'an older PROG\n' | cmp -s - "$result/cwd/PROG"; then
      outcome="PROG left as it was"
    fi
    line+=" $runner WRONG (exit $status, $outcome; stderr: $(head -n 1 "$result/err.lf"))"
    failed=$((failed + 1))
  done
  printf '%-30s%s\n' "$setup" "$line"
done

# run_info RUNNER RESULT_DIR ARGUMENT...: runs d88info of RUNNER with the
# ARGUMENTs (options, then images) in RESULT_DIR/cwd, a fresh directory,
# keeping stdout, stderr and the exit status beside it.
run_info() {
  local runner=$1 result=$2
  shift 2
  local cwd=$result/cwd command
  mkdir -p "$cwd"
  case $runner in
    native) command=("$native_dir/d88info") ;;
    s390x) command=(qemu-s390x -L /usr/s390x-linux-gnu "$s390x_info") ;;
    wine) command=("$wine" "$mingw_info") ;;
  esac
  run_in "$runner" "$cwd" "$result" "${command[@]}" "$@"
}

echo "== d88info on each image: native against ${runners[*]:1}"
info_checked=0
# The sample once more with --disk 1, past its only disk: the error path.
# Then every image in one run of each collection view: the check, the whole
# report as JSON, and the check as JSON. JSON decodes disk names from code
# page 932 with the tools' own table, the same on every platform: the
# Japanese name's JSON is compared on each runner too.
japanese=$images/fixtures/japanese_name.d88
single_byte_names=()
for image in "${all_images[@]}"; do
  [[ $image == "$japanese" ]] || single_byte_names+=("$image")
done
info_cases=("${all_images[@]}" "--disk 1" "--check" "--json" "--check --json" "--json japanese")
for case_name in "${info_cases[@]}"; do
  image=$case_name
  options=()
  arguments=("$image")
  skip_runners=""
  if [[ $case_name == "--disk 1" ]]; then
    image=$images/sample.d88
    options=(--disk 1)
    arguments=("${options[@]}" "$image")
  elif [[ $case_name == "--json japanese" ]]; then
    image=$japanese
    options=(--json)
    arguments=(--json "$japanese")
  elif [[ $case_name == --* ]]; then
    read -r -a options <<<"$case_name"
    arguments=("${options[@]}" "${single_byte_names[@]}")
    [[ $case_name == "--check" ]] && arguments=("${options[@]}" "${all_images[@]}")
    image="all images"
  fi
  label=${image#"$images"/}
  [[ $image == "$images" ]] && label="(a directory)"
  [[ $image == "all images" || -e $image ]] || label="(a missing file)"
  [[ $image == "all images" ]] && label="(all images)"
  ((${#options[@]} > 0)) && label+=" ${options[*]}"
  info_checked=$((info_checked + 1))
  case_dir=$work/info/$info_checked
  compare_runners "$case_dir" run_info "${arguments[@]}"
  printf '%-30s%s (exit %s, %s lines)\n' "$label" "$line" "$(cat "$case_dir/native/status")" \
    "$(wc -l <"$case_dir/native/out")"
  if [[ -n $details ]]; then
    printf '%s' "$details" | sed 's/^/    /' >&2
  fi
done

# run_fs RUNNER RESULT_DIR COMMAND IMAGE: d88fs of RUNNER with COMMAND (ls,
# ls --json or get) on IMAGE in RESULT_DIR/cwd; for get, the files it wrote
# under out/ with their SHA-256 are added to its stdout, so that the copies
# are compared too.
run_fs() {
  local runner=$1 result=$2 command_name=$3 image=$4
  local cwd=$result/cwd command arguments
  mkdir -p "$cwd"
  case $runner in
    native) command=("$native_dir/d88fs") ;;
    s390x) command=(qemu-s390x -L /usr/s390x-linux-gnu "$source_dir/build-s390x/d88fs") ;;
    # Wine gives Windows' wide file names to the host in the locale's
    # character set: under C, a name such as ゲーム.DAT could not be made.
    wine) command=(env LC_ALL=C.UTF-8 "$wine" "$source_dir/build-mingw/d88fs.exe") ;;
  esac
  read -r -a arguments <<<"$command_name"
  if [[ $command_name == get ]]; then
    arguments+=("$image" out)
  else
    arguments+=("$image")
  fi
  run_in "$runner" "$cwd" "$result" "${command[@]}" "${arguments[@]}"
  if [[ $command_name == get && -d $cwd/out ]]; then
    (cd "$cwd/out" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) >>"$result/out.lf"
  fi
}

echo "== d88fs on the file-system images and the rest: native against ${runners[*]:1}"
fs_checked=0
skip_runners=""
fs_images=("$images"/fs/*.d88 "$images/sample.d88" "$images"/fixtures/*.d88)
for image in "${fs_images[@]}"; do
  for command_name in ls "ls --json" get; do
    fs_checked=$((fs_checked + 1))
    case_dir=$work/fs/$fs_checked
    compare_runners "$case_dir" run_fs "$command_name" "$image"
    printf '%-30s%s (exit %s, %s lines)\n' "${image#"$images"/} $command_name" "$line" \
      "$(cat "$case_dir/native/status")" "$(wc -l <"$case_dir/native/out.lf")"
    if [[ -n $details ]]; then
      printf '%s' "$details" | sed 's/^/    /' >&2
    fi
  done
done

# run_write RUNNER RESULT_DIR KIND: d88fs of RUNNER formats a KIND disk in
# RESULT_DIR/cwd, puts two files onto it, one into a folder where the kind
# has them and one under a name in code page 932, and gets that one back by
# its name; each step's exit status, stdout and stderr are kept in order,
# and the SHA-256 of the file got and of the image after them, so that the
# images written are compared byte for byte.
run_write() {
  local runner=$1 result=$2 kind=$3
  local cwd=$result/cwd command step=0 arguments words
  mkdir -p "$cwd"
  printf 'a file put on every kind\n' >"$cwd/hello.txt"
  head -c 3000 "$images/sample.d88" >"$cwd/game.bin"
  case $runner in
    native) command=("$native_dir/d88fs") ;;
    s390x) command=(qemu-s390x -L /usr/s390x-linux-gnu "$source_dir/build-s390x/d88fs") ;;
    wine) command=(env LC_ALL=C.UTF-8 "$wine" "$source_dir/build-mingw/d88fs.exe") ;;
  esac
  : >"$result/all.out"
  : >"$result/all.err"
  for arguments in "format --fs=$kind --name=WRITTEN disk.d88" "put disk.d88 hello.txt" \
    "mkdir disk.d88 GAMES" "put --to=GAMES disk.d88 game.bin" \
    "put --as=ゲーム.bin --type=machine --load=0x8000 disk.d88 game.bin" \
    "get disk.d88 got ゲーム.bin"; do
    step=$((step + 1))
    mkdir -p "$result/$step"
    read -r -a words <<<"$arguments"
    run_in "$runner" "$cwd" "$result/$step" "${command[@]}" "${words[@]}"
    {
      echo "$arguments: exit $(cat "$result/$step/status")"
      cat "$result/$step/out.lf"
    } >>"$result/all.out"
    cat "$result/$step/err.lf" >>"$result/all.err"
  done
  if [[ -d $cwd/got ]]; then
    (cd "$cwd/got" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) >>"$result/all.out"
  fi
  if [[ -e $cwd/disk.d88 ]]; then
    (cd "$cwd" && sha256sum disk.d88) >>"$result/all.out"
  else
    echo "no disk.d88" >>"$result/all.out"
  fi
  mv "$result/all.out" "$result/out.lf"
  mv "$result/all.err" "$result/err.lf"
  echo 0 >"$result/status"
}

echo "== d88fs format and put on each kind: the images written, native against ${runners[*]:1}"
write_checked=0
skip_runners=""
# The dates of what is put: the same on every runner.
export SOURCE_DATE_EPOCH=1700000000
for kind in fat12-2hd fat12-2hd-1440 fat12-2dd-720 fat12-2dd-640 fat12-2d fat12-human68k \
  n88-2d n88-2dd n88-2hd nec-1d hu-basic-2d f-basic-2d blank-2d blank-2hd; do
  write_checked=$((write_checked + 1))
  case_dir=$work/write/$write_checked
  compare_runners "$case_dir" run_write "$kind"
  printf '%-30s%s (%s)\n' "$kind" "$line" "$(tail -n 1 "$case_dir/native/out.lf" | cut -c 1-16)"
  if [[ -n $details ]]; then
    printf '%s' "$details" | sed 's/^/    /' >&2
  fi
done
unset SOURCE_DATE_EPOCH

# run_fix RUNNER RESULT_DIR ARGUMENT...: runs d88fix of RUNNER with the
# ARGUMENTs in RESULT_DIR/cwd, a fresh directory, where it writes mended.d88.
run_fix() {
  local runner=$1 result=$2
  shift 2
  local cwd=$result/cwd command
  mkdir -p "$cwd"
  case $runner in
    native) command=("$native_dir/d88fix") ;;
    s390x) command=(qemu-s390x -L /usr/s390x-linux-gnu "$s390x_fix") ;;
    wine) command=("$wine" "$mingw_fix") ;;
  esac
  run_in "$runner" "$cwd" "$result" "${command[@]}" "$@" mended.d88
}

echo "== d88fix on each image: its log and the mended image, native against ${runners[*]:1}"
fix_checked=0
fix_cases=("${all_images[@]}" "--json --scrub --writable")
for case_name in "${fix_cases[@]}"; do
  image=$case_name
  arguments=("$image")
  skip_runners=""
  if [[ $case_name == --* ]]; then
    image=$images/sample.d88
    read -r -a arguments <<<"$case_name"
    arguments+=("$image")
  fi
  label=${image#"$images"/}
  [[ $image == "$images" ]] && label="(a directory)"
  [[ -e $image ]] || label="(a missing file)"
  [[ $case_name == --* ]] && label+=" $case_name"
  fix_checked=$((fix_checked + 1))
  case_dir=$work/fix/$fix_checked
  compare_runners "$case_dir" run_fix "${arguments[@]}"
  mended=none
  [[ -e $case_dir/native/cwd/mended.d88 ]] && mended="$(wc -c <"$case_dir/native/cwd/mended.d88") bytes"
  printf '%-30s%s (exit %s, mended.d88 %s)\n' "$label" "$line" "$(cat "$case_dir/native/status")" \
    "$mended"
  if [[ -n $details ]]; then
    printf '%s' "$details" | sed 's/^/    /' >&2
  fi
done

# run_conv RUNNER RESULT_DIR OUTPUT ARGUMENT...: runs d88conv of RUNNER with
# the ARGUMENTs and OUTPUT in RESULT_DIR/cwd, a fresh directory.
run_conv() {
  local runner=$1 result=$2 output=$3
  shift 3
  local cwd=$result/cwd command
  mkdir -p "$cwd"
  case $runner in
    native) command=("$native_dir/d88conv") ;;
    s390x) command=(qemu-s390x -L /usr/s390x-linux-gnu "$s390x_conv") ;;
    wine) command=("$wine" "$mingw_conv") ;;
  esac
  run_in "$runner" "$cwd" "$result" "${command[@]}" "$@" "$output"
}

echo "== d88conv to and from each format: its list and what it writes, native against ${runners[*]:1}"
conv_checked=0
skip_runners=""
conv_cases=(
  "converted.hdm --lossy $images/sample.d88"
  "converted.fdi --geometry=30x2x16x256 $images/sample.d88"
  "converted.fdi --lossy $images/sample.d88"
  "converted.dim $images/sample.d88"
  "converted.imd --json $images/sample.d88"
  "converted.d88 $images/formats/marked.imd"
  "converted.imd $images/formats/marked.d88"
  "converted.hdm $images/formats/marked.d88"
  "converted.d88 $images/formats/small.fdi"
  "converted.d88 $images/formats/2hs.dim"
  "converted.dim $images/formats/small.dim"
  "converted.d88 $images/formats/2d.2d"
  "converted.d88 --from=raw $images/formats/small.fdi"
  "converted.hfe $images/sample.d88"
  "converted.hfe $images/formats/marked.d88"
  "converted.d88 $images/formats/marked.hfe"
  "converted.imd $images/formats/small.hfe"
)
for conv_case in "${conv_cases[@]}"; do
  read -r -a arguments <<<"$conv_case"
  conv_checked=$((conv_checked + 1))
  case_dir=$work/conv/$conv_checked
  compare_runners "$case_dir" run_conv "${arguments[@]}"
  written=none
  [[ -e $case_dir/native/cwd/${arguments[0]} ]] &&
    written="$(wc -c <"$case_dir/native/cwd/${arguments[0]}") bytes"
  printf '%-40s%s (exit %s, %s)\n' "${conv_case//"$images"\//}" "$line" \
    "$(cat "$case_dir/native/status")" "$written"
  if [[ -n $details ]]; then
    printf '%s' "$details" | sed 's/^/    /' >&2
  fi
done

# What only Windows refuses: an OUTPUT named as a device, before any mend is
# printed, and one that another program holds open, named as a sharing
# violation (tools/hold_file.exe holds it, without sharing, until its input
# ends; its "held" line, read from a FIFO, says when).
windows_checked=0
if ((with_wine)); then
  echo "== d88fix under wine: device names and a file another program holds"
  x86_64-w64-mingw32-g++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -Wshadow -Werror -static \
    -o "$work/hold_file.exe" "$source_dir/tools/hold_file.cpp" || fail "building hold_file.exe"
  device_dir=$work/windows/devices
  mkdir -p "$device_dir"
  for device in NUL con.txt COM1.d88 Lpt9; do
    result=$device_dir/$device
    mkdir -p "$result/cwd"
    run_in wine "$result/cwd" "$result" "$wine" "$mingw_fix" "$images/sample.d88" "$device"
    expected="d88fix: cannot write $device: a device name on Windows (CON, NUL, COM1 and the like), not a file"
    if [[ $(cat "$result/status") == 2 && ! -s $result/out.lf ]] &&
      printf '%s\n' "$expected" | cmp -s - "$result/err.lf"; then
      echo "$device: refused before any mend"
    else
      echo "$device: WRONG (exit $(cat "$result/status"); stdout $(wc -c <"$result/out.lf") bytes; stderr: $(head -n 1 "$result/err.lf"))"
      failed=$((failed + 1))
    fi
    windows_checked=$((windows_checked + 1))
  done
  locked_dir=$work/windows/locked
  mkdir -p "$locked_dir"
  cp "$images/sample.d88" "$locked_dir/locked.d88"
  mkfifo "$locked_dir/hold.in" "$locked_dir/hold.out"
  (cd "$locked_dir" && exec "$wine" "$work/hold_file.exe" locked.d88 <hold.in >hold.out 2>hold.err) &
  holder=$!
  exec {hold_in}>"$locked_dir/hold.in" {hold_out}<"$locked_dir/hold.out"
  read -r held <&"$hold_out" || held=""
  [[ $held == held* ]] || fail "hold_file.exe did not hold locked.d88: $(cat "$locked_dir/hold.err")"
  result=$locked_dir/run
  mkdir -p "$result"
  run_in wine "$locked_dir" "$result" "$wine" "$mingw_fix" --force "$images/sample.d88" locked.d88
  exec {hold_in}>&- {hold_out}<&-
  wait "$holder" || true
  expected="d88fix: cannot write locked.d88: sharing violation: another program has it open"
  if [[ $(cat "$result/status") == 2 && ! -s $result/out.lf ]] &&
    printf '%s\n' "$expected" | cmp -s - "$result/err.lf" &&
    cmp -s "$locked_dir/locked.d88" "$images/sample.d88"; then
    echo "locked.d88: named as a sharing violation, left as it was"
  else
    echo "locked.d88: WRONG (exit $(cat "$result/status"); stderr: $(head -n 1 "$result/err.lf"))"
    failed=$((failed + 1))
  fi
  windows_checked=$((windows_checked + 1))
fi

elapsed=$((SECONDS - started))
platforms="s390x (big endian)"
((with_wine)) && platforms+=" and under wine"
if ((failed > 0)); then
  echo "cross-check: FAILED: $failed check(s) went wrong; see above (${elapsed}s)" >&2
  exit 1
fi
echo "cross-check: $checked images identical on $platforms; mingw build clean;" \
  "PROG guard right on ${runners[*]}; d88info identical in $info_checked cases;" \
  "d88fs identical in $fs_checked cases, its writes in $write_checked kinds;" \
  "d88fix identical in $fix_checked cases; d88conv identical in $conv_checked cases;" \
  "$windows_checked Windows refusals right (${elapsed}s)"

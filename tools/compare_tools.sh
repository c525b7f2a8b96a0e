#!/usr/bin/env bash
# Shows that two builds' tools do the same thing: every tool (d88extract,
# d88info, d88fix, d88fs, d88conv) is run by each build on the same images,
# each run in a fresh folder, and its stdout, stderr, exit status and the
# files it leaves (their names, types, permission bits, sizes and SHA-256; a
# folder's size, which its file system chooses, aside) must match
# byte for byte. The images: COUNT images of bench/make_corpus (sound and
# damaged in turn, as bench/check_corpus.sh checks them), the fuzz seeds
# (make_fuzz_seeds), tools/write_fixtures' and tools/write_fs_fixtures'
# images, the page's images (write_page_images) and sample.d88, all written
# by AFTER_BUILD's programs. Each image gets d88extract, d88info, d88fix
# (plain, and --json --scrub --writable), d88fs ls, ls --json and get,
# d88conv to IMD (and back to D88), to HFE with --json and to a raw image,
# and d88fs's writing commands one after another on a copy of it (put,
# put --type=ascii, mkdir, put --to, rm, boot, boot --ipl=x1, with
# SOURCE_DATE_EPOCH set); so does a fresh disk of every kind d88fs format
# makes. The collection views run once over all of them (d88info --check,
# --check --json, --json, d88fs ls --json), and d88fs get --sync of
# AFTER_BUILD on the file-system and page images must write what get of
# BEFORE_BUILD did.
#
# Then a table of edge cases (closed and full stdout, links, modes, limits,
# new options) is run the same way, each row marked with what it must show:
# "same", or "differs" with the change that is meant. A row that differs
# where it should not, or is the same where a change is meant, fails. With
# EXPECT_SAME=1 every row must be the same, whatever its mark: for two
# builds of which the later is meant to change nothing.
#
# Usage: bash tools/compare_tools.sh BEFORE_BUILD AFTER_BUILD [COUNT]
#   BEFORE_BUILD, AFTER_BUILD  configured native builds with the benchmarks
#                (-DD88_BUILD_BENCHMARKS=ON); the targets needed are built
#   COUNT        images of the corpus (default 2000)
# JOBS sets the runs at a time (default 4).
set -euo pipefail

# ---- One build's runs on some images (called by the script itself) ----------

# record RESULT: what the run in RESULT/cwd left, as a listing (a folder's
# size, which its file system sets, left out), then the folder is emptied;
# the exit status is in RESULT/status.
record() {
  local result=$1
  (cd "$result/cwd" && find . -mindepth 1 \( -type d -printf '%y %m %P\n' \) -o \
    -printf '%y %m %s %P\n' | LC_ALL=C sort >"$result/files" &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum >>"$result/files")
  rm -rf "$result/cwd"
}

# run_tool RESULT COMMAND...: COMMAND in the fresh folder RESULT/cwd, with no
# input; its stdout, stderr and exit status kept.
run_tool() {
  local result=$1 status=0
  shift
  mkdir -p "$result/cwd"
  (cd "$result/cwd" && exec "$@" </dev/null >"$result/out" 2>"$result/err") || status=$?
  echo "$status" >"$result/status"
  record "$result"
}

# --write BUILD IMAGE|- [KIND]: d88fs's writing commands one after another
# on img.d88 in the current folder (IMAGE's copy, or with - a fresh disk of
# KIND), each one's words and exit status said on stdout.
if [[ ${1:-} == --write ]]; then
  fs=$2/d88fs
  export SOURCE_DATE_EPOCH=946684800
  if [[ $3 == - ]]; then
    "$fs" format --fs="$4" --name=FRESH img.d88 && echo "format: 0" || echo "format: $?"
  else
    cp "$3" img.d88
  fi
  printf '10 PRINT "HELLO"\r\n' >hello.txt
  head -c 256 /dev/zero | tr '\0' '\311' >boot.bin
  for step in "put img.d88 hello.txt" "put --as=two.bas --type=ascii img.d88 hello.txt" \
    "mkdir img.d88 NEWDIR" "put --to=NEWDIR img.d88 hello.txt" "rm img.d88 hello.txt" \
    "boot img.d88 boot.bin" "boot --ipl=x1 --name=GAME --load=0x8000 img.d88 hello.txt"; do
    read -r -a words <<<"$step"
    status=0
    "$fs" "${words[@]}" || status=$?
    echo "$step: $status"
  done
  rm -f hello.txt boot.bin
  exit 0
fi

# --conv BUILD IMAGE: d88conv to IMD and the IMD back to D88.
if [[ ${1:-} == --conv ]]; then
  status=0
  "$2/d88conv" --lossy "$3" out.imd || status=$?
  echo "to IMD: $status"
  status=0
  "$2/d88conv" out.imd back.d88 || status=$?
  echo "back to D88: $status"
  exit 0
fi

if [[ ${1:-} == --run ]]; then
  build=$2 results=$3
  shift 3
  for image in "$@"; do
    key=${image#"$COMPARE_IMAGES"/}
    key=${key//\//__}
    r=$results/$key
    run_tool "$r/extract" "$build/d88extract" "$image"
    run_tool "$r/info" "$build/d88info" "$image"
    run_tool "$r/fix" "$build/d88fix" "$image" out.d88
    run_tool "$r/fix-json" "$build/d88fix" --json --scrub --writable "$image" out.d88
    run_tool "$r/fs-ls" "$build/d88fs" ls "$image"
    run_tool "$r/fs-json" "$build/d88fs" ls --json "$image"
    run_tool "$r/fs-get" "$build/d88fs" get "$image" out
    run_tool "$r/conv-imd" bash "$0" --conv "$build" "$image"
    run_tool "$r/conv-hfe-json" "$build/d88conv" --lossy --json "$image" out.hfe
    run_tool "$r/conv-raw" "$build/d88conv" "$image" out.img
    run_tool "$r/fs-write" bash "$0" --write "$build" "$image"
  done
  exit 0
fi

# ---- The comparison -------------------------------------------------------------

if [[ $# -lt 2 || $# -gt 3 || ! -f $1/CMakeCache.txt || ! -f $2/CMakeCache.txt ]]; then
  echo "usage: $0 BEFORE_BUILD AFTER_BUILD [COUNT] (configured native builds)" >&2
  exit 2
fi
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
count=${3:-2000}
jobs=${JOBS:-4}
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
started=$SECONDS
export LC_ALL=C

fail() {
  echo "compare_tools: FAILED: $*" >&2
  exit 1
}

tools=(d88extract d88info d88fix d88fs d88conv)
for build in "$before" "$after"; do
  cmake --build "$build" -j "$jobs" --target "${tools[@]}" >/dev/null ||
    fail "building the tools in $build"
done
cmake --build "$after" -j "$jobs" --target sample_image make_fuzz_seeds write_fixtures \
  write_fs_fixtures write_page_images make_corpus >/dev/null ||
  fail "building the image writers in $after (configure it with -DD88_BUILD_BENCHMARKS=ON)"

work=$(mktemp -d "${TMPDIR:-/tmp}/compare_tools.XXXXXX")
trap 'rm -rf "$work"' EXIT
images=$work/images
mkdir -p "$images"/{corpus,seeds,fixtures,fs,page}
cp "$after/sample.d88" "$images/sample.d88"
"$after/bench/make_corpus" "$count" "$images/corpus" >/dev/null
"$after/make_fuzz_seeds" "$images/seeds" >/dev/null
"$after/write_fixtures" "$images/fixtures" >/dev/null
"$after/write_fs_fixtures" "$images/fs" >/dev/null
"$after/write_page_images" "$images/page" >/dev/null
mapfile -t all < <(find "$images" -type f -name '*.d88' -o -type f -name '*.D88' | sort)
# Whatever else the writers left (a file that is not a D88 image) is run on
# too.
mapfile -t others < <(find "$images" -type f ! -name '*.d88' ! -name '*.D88' | sort)
all+=("${others[@]}")
echo "== ${#all[@]} images: $count of the corpus, the seeds, the fixtures, the page's and the sample"

# Each image's runs, JOBS at a time, for each build.
export COMPARE_IMAGES=$images
for side in before after; do
  build=$before
  [[ $side == after ]] && build=$after
  printf '%s\n' "${all[@]}" | xargs -d '\n' -n 40 -P "$jobs" bash "$script" --run "$build" \
    "$work/$side/each"
  # The collection views, once over every image.
  for view in "--check" "--check --json" "--json"; do
    read -r -a options <<<"$view"
    run_tool "$work/$side/all/info ${view}" "$build/d88info" "${options[@]}" "${all[@]}"
  done
  run_tool "$work/$side/all/fs ls --json" "$build/d88fs" ls --json "${all[@]}"
  # A fresh disk of every kind, written on.
  for kind in fat12-2hd fat12-2hd-1440 fat12-2dd-720 fat12-2dd-640 fat12-2d fat12-human68k \
    n88-2d n88-2dd n88-2hd nec-1d hu-basic-2d f-basic-2d blank-2d blank-2hd; do
    run_tool "$work/$side/format/$kind" bash "$script" --write "$build" - "$kind"
  done
done
runs=$(find "$work/before" -name status | wc -l)
differing=$(diff -rq "$work/before" "$work/after" | sed 's/^Files \(.*\) and .* differ$/\1/' |
  sed "s|^$work/before/||" | sed 's|/[^/]*$||' | sort -u || true)
if [[ -n $differing ]]; then
  echo "== Runs that differ:" >&2
  while read -r case_dir; do
    echo "  $case_dir" >&2
    for part in status out err files; do
      diff -u --label "before $part" --label "after $part" "$work/before/$case_dir/$part" \
        "$work/after/$case_dir/$part" 2>/dev/null | head -n 8 | sed 's/^/    /' >&2 || true
    done
  done <<<"$differing"
  fail "$(wc -l <<<"$differing") of $runs runs differ"
fi
echo "== $runs runs: stdout, stderr, exit status and the files left identical"

# get --sync writes what get writes, and says what it says: AFTER_BUILD's
# --sync against BEFORE_BUILD's get, which always synced.
synced=0
for image in "$images"/fs/*.d88 "$images"/page/*.d88 "$images/sample.d88"; do
  key=${image#"$images"/}
  key=${key//\//__}
  run_tool "$work/sync/$key" "$after/d88fs" get --sync "$image" out
  for part in status out err files; do
    cmp -s "$work/sync/$key/$part" "$work/before/each/$key/fs-get/$part" ||
      fail "get --sync on $key: its $part is not what get wrote before"
  done
  synced=$((synced + 1))
done
echo "== get --sync on $synced images: the same files and messages as get before"

# ---- Edge cases ---------------------------------------------------------------

sample=$images/sample.d88
faulty=$images/fixtures/short_size.d88  # 196 errors: a long log
fat=$images/fs/fat12_tree.d88

# edge SIDE BUILD LABEL SETUP REDIRECT COMMAND...: COMMAND in a fresh folder
# laid out by SETUP (shell code run there), with stdout sent to REDIRECT
# ("" keeps it, "closed" closes it, else a path such as /dev/full).
edge() {
  local side=$1 build=$2 label=$3 setup=$4 redirect=$5 status=0
  shift 5
  local result=$work/edges/$side/$label
  mkdir -p "$result/cwd"
  (cd "$result/cwd" && eval "$setup")
  local command=("$@")
  command=("${command[@]//@BUILD@/$build}")
  case $redirect in
    "") (cd "$result/cwd" && exec "${command[@]}" </dev/null >"$result/out" 2>"$result/err") ||
      status=$? ;;
    closed) (cd "$result/cwd" && exec "${command[@]}" </dev/null >&- 2>"$result/err") ||
      status=$? ;;
    # The shell that waits says a run the limit ended; the subshell around
    # keeps that off the report.
    limit) ( (cd "$result/cwd" && ulimit -f 2 && exec "${command[@]}" </dev/null >"$result/out" \
      2>"$result/err")) 2>/dev/null || status=$? ;;
    *) (cd "$result/cwd" && exec "${command[@]}" </dev/null >"$redirect" 2>"$result/err") ||
      status=$? ;;
  esac
  echo "$status" >"$result/status"
  record "$result"
}

# Each row: LABEL|EXPECT|SETUP|REDIRECT|COMMAND (words; @BUILD@ is the build).
# EXPECT is "same", or "differs: " and the change meant.
edge_rows=(
  "fix-exists|same|cp $sample out.d88||@BUILD@/d88fix $sample out.d88"
  "fix-force-keeps-mode|same|cp $sample out.d88; chmod 640 out.d88||@BUILD@/d88fix --force $faulty out.d88"
  "fix-output-is-image|same|cp $sample in.d88; ln in.d88 out.d88||@BUILD@/d88fix --force in.d88 out.d88"
  "fix-output-is-folder|same|mkdir out.d88||@BUILD@/d88fix $sample out.d88"
  "fix-no-folder|same|||@BUILD@/d88fix $sample nowhere/out.d88"
  "fix-dry-run|same|||@BUILD@/d88fix --dry-run $faulty out.d88"
  "fix-json-full-stdout-sound|same||/dev/full|@BUILD@/d88fix --json $sample out.d88"
  "fix-unknown-option|same|||@BUILD@/d88fix -z $sample out.d88"
  "fix-unknown-utf8-option|differs: the option is named, not the argument before it|||@BUILD@/d88fix -é $sample out.d88"
  "fix-closed-stdout-sound|differs: exit 2 and no OUTPUT, as on every image||closed|@BUILD@/d88fix $sample out.d88"
  "fix-closed-stdout-faulty|differs: exit 2 and no OUTPUT, as on every image||closed|@BUILD@/d88fix $faulty out.d88"
  "fix-full-stdout-sound|differs: exit 2 and no OUTPUT, as on every image||/dev/full|@BUILD@/d88fix $sample out.d88"
  "fix-full-stdout-faulty|differs: exit 2 and no OUTPUT, as on every image||/dev/full|@BUILD@/d88fix $faulty out.d88"
  "fix-help|differs: the exit status's text names 2 for a log that cannot be written|||@BUILD@/d88fix --help"
  "info-closed-stdout|same||closed|@BUILD@/d88info --check $sample"
  "info-full-stdout|same||/dev/full|@BUILD@/d88info $sample"
  "extract-closed-stdout|same||closed|@BUILD@/d88extract $sample"
  "extract-prog-is-image|same|cp $sample PROG||@BUILD@/d88extract PROG"
  "fs-get-exists|same|mkdir -p out/disk0; echo mine >out/disk0/README.TXT||@BUILD@/d88fs get $fat out"
  "fs-get-force|same|mkdir -p out/disk0; echo mine >out/disk0/README.TXT||@BUILD@/d88fs get --force $fat out"
  "fs-get-link-inside|same|mkdir -p out/disk0 elsewhere; ln -s ../../elsewhere out/disk0/GAMES||@BUILD@/d88fs get $fat out"
  "fs-get-dir-is-file|same|echo file >out||@BUILD@/d88fs get $fat out"
  "fs-get-image-inside|same|mkdir -p out/disk0; cp $fat out/disk0/README.TXT||@BUILD@/d88fs get --force out/disk0/README.TXT out"
  "fs-full-stdout|same||/dev/full|@BUILD@/d88fs ls $fat"
  "fs-help|differs: --sync is listed|||@BUILD@/d88fs --help"
  "fs-usage|differs: the usage line names --sync|||@BUILD@/d88fs ls"
  "fs-get-sync|differs: --sync is a new option (before: a usage error)|||@BUILD@/d88fs get --sync $fat out"
  "fs-get-dir-symlink|differs: a DIR that is a link to a folder is used|mkdir real; ln -s real out||@BUILD@/d88fs get $fat out"
  "fs-get-force-keeps-mode|differs: a replaced file keeps its permission bits|mkdir -p out/disk0; echo mine >out/disk0/README.TXT; chmod 604 out/disk0/README.TXT||@BUILD@/d88fs get --force $fat out"
  "fs-get-size-limit|differs: a file-size limit fails the one file, no temporary left||limit|@BUILD@/d88fs get $images/fs/fat12_1200k.d88 out"
)
# fat12_tree's README.TXT and GAMES/ are what the rows above lay in its way.
# The listing is read whole first: under pipefail, a grep -q that stops at
# its match could end d88fs with SIGPIPE and fail the pipeline.
fat_listing=$("$after/d88fs" ls "$fat")
grep -q '  README.TXT: file' <<<"$fat_listing" ||
  fail "$fat holds no README.TXT for the edge cases"
grep -q '  GAMES/: directory' <<<"$fat_listing" ||
  fail "$fat holds no GAMES/ for the edge cases"

echo "== ${#edge_rows[@]} edge cases"
wrong=0
for row in "${edge_rows[@]}"; do
  IFS='|' read -r label expect setup redirect command_text <<<"$row"
  read -r -a command <<<"$command_text"
  edge before "$before" "$label" "$setup" "$redirect" "${command[@]}"
  edge after "$after" "$label" "$setup" "$redirect" "${command[@]}"
  [[ ${EXPECT_SAME:-0} == 1 ]] && expect=same
  found=same
  diff -rq "$work/edges/before/$label" "$work/edges/after/$label" >/dev/null || found=differs
  verdict=ok
  [[ $expect == "$found"* ]] || {
    verdict=WRONG
    wrong=$((wrong + 1))
  }
  printf '%-28s %-8s %s\n' "$label" "$verdict" "$expect"
  if [[ $verdict == WRONG || $found == differs ]]; then
    for part in status out err files; do
      diff -u --label "before $part" --label "after $part" "$work/edges/before/$label/$part" \
        "$work/edges/after/$label/$part" 2>/dev/null | tail -n +3 | head -n 6 | sed 's/^/    /' ||
        true
    done
  fi
done
((wrong == 0)) || fail "$wrong edge case(s) not as marked"
echo "compare_tools: $runs runs identical on ${#all[@]} images; ${#edge_rows[@]} edge cases as" \
  "marked ($((SECONDS - started)) s)"

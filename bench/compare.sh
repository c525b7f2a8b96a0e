#!/usr/bin/env bash
# Measures d88extract as a whole process on the full-chain image (all 116
# clusters, 928 sectors) against cat reading the same file, and runs the
# reader benchmarks; prints one Markdown table on stdout. Progress, tool
# output and the raw figures go to stderr and to files in the build dir.
#
# Usage: bench/compare.sh            (from anywhere)
#   BUILD_DIR  build directory (default: build-bench at the top of the repo)
#   STRICT=1   exit 1 when a target is missed
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"

# 116 clusters of 8 sectors; each cluster gives 2046 bytes of the file.
readonly SECTORS=928
readonly OUTPUT_BYTES=$((116 * 2046))

log() { printf '%s\n' "$*" >&2; }

# Nothing is installed from here: name what is missing and where it comes from.
missing=()
need() {
  local tool="$1" package="$2"
  if [[ "$tool" == /* ]]; then
    [[ -x "$tool" ]] || missing+=("$tool (Debian package: $package)")
  else
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool (Debian package: $package)")
  fi
}
need hyperfine hyperfine
need strace strace
need /usr/bin/time time
need jq jq
need cmake cmake
if ((${#missing[@]} > 0)); then
  log "compare.sh: missing tools:"
  for m in "${missing[@]}"; do log "  $m"; done
  log "install them, e.g. apt-get install -y hyperfine strace time jq cmake"
  exit 1
fi

log "== building Release in $build_dir"
cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DD88_BUILD_BENCHMARKS=ON \
  -DD88_BUILD_TESTS=OFF >&2
cmake --build "$build_dir" --parallel "$(nproc)" \
  --target d88extract make_bench_image reader_bench >&2

tool="$build_dir/d88extract"
work="$(mktemp -d "${TMPDIR:-/tmp}/d88compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT
image="$work/full_chain.d88"
run_dir="$work/run"
mkdir "$run_dir"
"$build_dir/bench/make_bench_image" "$image"

# A chain cut short would make the tool look fast: check it all came out.
(cd "$run_dir" && "$tool" "$image" >/dev/null)
prog_bytes="$(stat -c %s "$run_dir/PROG")"
if [[ "$prog_bytes" != "$OUTPUT_BYTES" ]]; then
  log "compare.sh: d88extract wrote $prog_bytes bytes of PROG, expected $OUTPUT_BYTES"
  exit 1
fi

# Whole-process time. -N runs the commands without a shell, and hyperfine
# sends their output to /dev/null, so "cat IMAGE" is "cat IMAGE > /dev/null".
log "== hyperfine"
# Each run extracts into a directory without a PROG: replacing one makes the
# file system free the old file's blocks first, which is measured apart.
(cd "$run_dir" && hyperfine -N --warmup 20 --min-runs 300 --style basic --prepare "rm -f PROG" \
  --export-json "$work/hyperfine.json" "$tool $image" "cat $image") >&2
time_tool="$(jq -r '.results[0].median' "$work/hyperfine.json")"
time_cat="$(jq -r '.results[1].median' "$work/hyperfine.json")"
cp "$work/hyperfine.json" "$build_dir/hyperfine.json"
(cd "$run_dir" && hyperfine -N --warmup 20 --min-runs 300 --style basic \
  --export-json "$work/hyperfine-replace.json" "$tool $image") >&2
time_replace="$(jq -r '.results[0].median' "$work/hyperfine-replace.json")"
cp "$work/hyperfine-replace.json" "$build_dir/hyperfine-replace.json"
# Start-up alone: d88extract printing its usage (exit 1, hence -i) and cat of
# an empty file. The tool cannot get nearer to cat than this.
(cd "$run_dir" && hyperfine -N -i --warmup 5 --min-runs 50 --style basic \
  --export-json "$work/hyperfine-startup.json" "$tool" "cat /dev/null") >&2
start_tool="$(jq -r '.results[0].median' "$work/hyperfine-startup.json")"
start_cat="$(jq -r '.results[1].median' "$work/hyperfine-startup.json")"
cp "$work/hyperfine-startup.json" "$build_dir/hyperfine-startup.json"

# Peak RSS in KiB, the median of a few runs. The exit status is not looked
# at: the start-up figure comes from a run that only prints its usage.
max_rss() {
  for _ in 1 2 3 4 5; do
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
    awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
  done | sort -n | sed -n 3p
}
log "== peak memory"
rss_tool="$(cd "$run_dir" && max_rss "$tool" "$image")"
rss_cat="$(max_rss cat "$image")"
# What the process takes before it reads anything, to tell the reader's own
# memory from the program's start-up.
rss_tool_start="$(max_rss "$tool")"
rss_cat_start="$(max_rss cat /dev/null)"

# Total system calls: the sum of strace's per-call rows (its total line lays
# out its columns differently from one version to the next).
syscalls() {
  awk '$1 ~ /^[0-9.]+$/ && $NF != "total" {sum += $4} END {print sum}' "$1"
}
log "== strace"
(cd "$run_dir" && strace -c -f -o "$build_dir/strace-d88extract.txt" "$tool" "$image" >/dev/null)
strace -c -f -o "$build_dir/strace-cat.txt" cat "$image" >/dev/null
calls_tool="$(syscalls "$build_dir/strace-d88extract.txt")"
calls_cat="$(syscalls "$build_dir/strace-cat.txt")"
cat "$build_dir/strace-d88extract.txt" >&2

log "== reader_bench"
"$build_dir/bench/reader_bench" --benchmark_min_time=0.2 | tee "$build_dir/reader_bench.txt" >&2
# Row of the ratio table: | case | floor | case ns | floor ns | speed ratio | target |
bench_row() {
  awk -F'|' -v name="$1" -v floor="$2" '{gsub(/ /, "", $2); gsub(/ /, "", $3)}
    $2 == name && $3 == floor {
    gsub(/ /, "", $4); gsub(/ /, "", $5); gsub(/ /, "", $6); print $4, $5, $6}' \
    "$build_dir/reader_bench.txt"
}
rs_row="$(bench_row ReadSectors/whole_disk fread_records/whole_disk)"
bulk_row="$(bench_row ReadSectors/whole_disk fread/whole_disk)"
chain_row="$(bench_row ExtractChain/full_chain fread_fwrite/full_chain)"
if [[ -z "$rs_row" || -z "$bulk_row" || -z "$chain_row" ]]; then
  log "compare.sh: reader_bench printed no ratio for ReadSectors or ExtractChain"
  exit 1
fi
read -r rs_ns fread_ns rs_ratio <<<"$rs_row"
read -r _ bulk_ns bulk_ratio <<<"$bulk_row"
read -r chain_ns copy_ns chain_ratio <<<"$chain_row"

# Everything below is arithmetic on the figures gathered above.
calc() { awk "BEGIN {printf \"$1\", $2}"; }
yes_no() { awk "BEGIN {print (($1) ? \"met\" : \"NOT met\")}"; }

per_sector_tool="$(calc %.2f "$calls_tool / $SECTORS")"
per_sector_cat="$(calc %.2f "$calls_cat / $SECTORS")"
time_ratio="$(calc %.2f "$time_tool / $time_cat")"
rss_diff="$(calc %d "$rss_tool - $rss_cat")"

met_calls="$(yes_no "$calls_tool / $SECTORS <= 1.5")"
met_time="$(yes_no "$time_tool / $time_cat <= 2.0")"
met_rss="$(yes_no "($rss_tool - $rss_cat) <= 1024 && ($rss_cat - $rss_tool) <= 1024")"
met_bench="$(yes_no "$rs_ratio >= 0.10")"

cat <<EOF
| metric | d88extract | cat/floor | ratio | target |
| --- | ---: | ---: | ---: | --- |
| system calls, total (strace -c -f) | $calls_tool | $calls_cat | $(calc %.2f "$calls_tool / $calls_cat") | - |
| system calls per sector read (/ $SECTORS) | $per_sector_tool | $per_sector_cat | $(calc %.2f "$calls_tool / $calls_cat") | <= 1.5 per sector: $met_calls |
| whole-process time, median, fresh directory (ms) | $(calc %.3f "$time_tool * 1000") | $(calc %.3f "$time_cat * 1000") | $time_ratio | <= 2.0 x cat: $met_time |
| whole-process time, PROG already there and replaced (ms) | $(calc %.3f "$time_replace * 1000") | $(calc %.3f "$time_cat * 1000") | $(calc %.2f "$time_replace / $time_cat") | - |
| whole-process time at start-up: no image, cat /dev/null (ms) | $(calc %.3f "$start_tool * 1000") | $(calc %.3f "$start_cat * 1000") | $(calc %.2f "$start_tool / $start_cat") | - |
| peak RSS (KiB) | $rss_tool | $rss_cat | $(calc %.2f "$rss_tool / $rss_cat") (diff $rss_diff KiB) | within 1024 KiB of cat: $met_rss |
| peak RSS at start-up: no image, cat /dev/null (KiB) | $rss_tool_start | $rss_cat_start | $(calc %.2f "$rss_tool_start / $rss_cat_start") (diff $(calc %d "$rss_tool_start - $rss_cat_start") KiB) | - |
| in-process ReadSectors, whole disk vs a sequential fread pass, record by record (ns; ratio = speed) | $rs_ns | $fread_ns | $rs_ratio | >= 0.10: $met_bench |
| in-process ReadSectors, whole disk vs a bulk fread pass in 64 KiB pieces (ns; ratio = speed) | $rs_ns | $bulk_ns | $bulk_ratio | - |
| in-process ExtractChain, full chain vs fread+fwrite (ns; ratio = speed) | $chain_ns | $copy_ns | $chain_ratio | - |
EOF

log "raw figures in $build_dir: hyperfine.json, hyperfine-replace.json, hyperfine-startup.json,"
log "  strace-d88extract.txt, strace-cat.txt, reader_bench.txt"
if [[ "${STRICT:-0}" == 1 ]] && grep -q "NOT met" <<<"$met_calls $met_time $met_rss $met_bench"; then
  exit 1
fi

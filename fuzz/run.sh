#!/usr/bin/env bash
# Builds the fuzz targets with clang in BUILD_DIR, writes a fresh seed corpus
# and runs the targets one after another in this process (no forks, no jobs)
# within TOTAL_SECONDS in all, printing each one's executions per second and
# coverage so that a drop shows. Each target gets an equal share of the time
# left when it starts, so the whole run takes TOTAL_SECONDS of fuzzing however
# many targets there are. Exits non-zero on a crash, a timeout, a memory
# blow-up or any sanitizer report; the reproducer is left in
# BUILD_DIR/artifacts.
#
# Usage: fuzz/run.sh TOTAL_SECONDS BUILD_DIR [TARGET...]
# Without TARGETs, every target of the table below. CXX_FOR_FUZZING picks
# another clang++ (default: clang++).
set -euo pipefail

if [[ $# -lt 2 || ! $1 =~ ^[0-9]+$ || $1 -eq 0 ]]; then
  echo "usage: $0 TOTAL_SECONDS BUILD_DIR [TARGET...]" >&2
  exit 2
fi
total=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$2"
build_dir=$(cd "$2" && pwd)
shift 2
jobs=$(nproc 2>/dev/null || echo 2)

# Every target, with the longest input it is given and the seed set it starts
# from: a line for each. The reader's inputs stay small: its seeds are a few
# KiB, and 64 KiB leaves room to join several of them; the others take whole
# images.
table=(
  "fuzz_reader $((1 << 16)) reader_seeds"
  "fuzz_extract $((1 << 20)) seeds"
  "fuzz_report $((1 << 20)) seeds"
  "fuzz_views $((1 << 20)) seeds"
  "fuzz_fs $((3 << 19)) fs_seeds"
  "fuzz_mend $((1 << 20)) seeds"
  "fuzz_formats $((1 << 19)) format_seeds"
  "fuzz_write $((3 << 19)) write_seeds"
)
targets=("$@")
if ((${#targets[@]} == 0)); then
  for row in "${table[@]}"; do
    targets+=("${row%% *}")
  done
fi
# settings NAME: the table's line for NAME.
settings() {
  local row
  for row in "${table[@]}"; do
    [[ ${row%% *} == "$1" ]] && echo "$row" && return
  done
  echo "$0: no fuzz target $1 in the table" >&2
  return 1
}
for name in "${targets[@]}"; do
  settings "$name" >/dev/null || exit 2
done

echo "== Configuring and building the fuzz targets in $build_dir"
cmake -S "$source_dir" -B "$build_dir" \
  -DCMAKE_CXX_COMPILER="${CXX_FOR_FUZZING:-clang++}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DD88_BUILD_FUZZERS=ON -DD88_BUILD_TESTS=OFF -DD88_BUILD_BENCHMARKS=OFF \
  -DD88_WERROR=ON >"$build_dir/configure.log" 2>&1 || {
  tail -n 30 "$build_dir/configure.log" >&2
  exit 1
}
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}" make_fuzz_seeds write_fs_fixtures \
  make_format_seeds \
  >"$build_dir/build.log" 2>&1 || {
  tail -n 40 "$build_dir/build.log" >&2
  exit 1
}

corpus=$build_dir/corpus
artifacts=$build_dir/artifacts
rm -rf "$corpus" "$artifacts"
mkdir -p "$corpus/seeds" "$corpus/reader_seeds" "$artifacts"
# The walk's seeds are whole images, as the tool meets them; the reader's
# hold the same features in a few KiB each, which it runs far faster.
"$build_dir/make_fuzz_seeds" "$corpus/seeds"
"$build_dir/make_fuzz_seeds" --reader "$corpus/reader_seeds"
# The file systems' seeds: the whole images, and the FAT12 volumes.
mkdir -p "$corpus/fs_seeds"
cp "$corpus/seeds"/* "$corpus/fs_seeds/"
"$build_dir/write_fs_fixtures" "$corpus/fs_seeds"
# The image formats' seeds: small disks in each format, and the reader's D88s.
mkdir -p "$corpus/format_seeds"
cp "$corpus/reader_seeds"/* "$corpus/format_seeds/"
"$build_dir/make_format_seeds" "$corpus/format_seeds"
# The writers': fresh disks of every kind with a script, and the file
# systems' images, each with the script its last bytes make and with that
# script after it.
mkdir -p "$corpus/write_seeds"
"$build_dir/make_fuzz_seeds" --write "$corpus/write_seeds"
for seed in "$corpus/fs_seeds"/*; do
  cp "$seed" "$corpus/write_seeds/"
  cat "$seed" "$corpus/write_seeds/script.bin" >"$corpus/write_seeds/$(basename "$seed").script"
done
for set in seeds reader_seeds fs_seeds format_seeds write_seeds; do
  files=("$corpus/$set"/*)
  echo "== Seed corpus: ${#files[@]} files in $corpus/$set"
done

# Sanitizer reports must stop the run; leave the caller's settings alone.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# run_target NAME MAX_LEN SEEDS DURATION
run_target() {
  local name=$1 max_len=$2 seeds=$3 duration=$4
  local log=$build_dir/$name.log
  local status=0
  # New inputs go to the target's own directory; the seeds stay as written.
  mkdir -p "$corpus/$name"
  echo "== $name: fuzzing for ${duration}s (log: $log)"
  "$build_dir/$name" -max_total_time="$duration" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
    "$corpus/$name" "$corpus/$seeds" >"$log" 2>&1 || status=$?

  local runs
  runs=$(sed -n 's/^Done \([0-9][0-9]*\) runs in .*/\1/p' "$log" | tail -n 1)
  # Belt and braces: a report that did not end the process still fails the run.
  if [[ $status -ne 0 || -z $runs ]] ||
    grep -qE '^==[0-9]+==ERROR:|runtime error:|^SUMMARY: |broken rule:' "$log"; then
    echo "$name: FAILED (exit status $status); last lines of $log:" >&2
    tail -n 60 "$log" >&2
    local reproducer
    for reproducer in "$artifacts/$name"-*; do
      [[ -e $reproducer ]] && echo "$name: reproducer: $reproducer" >&2
    done
    return 1
  fi
  # The rate and the coverage libFuzzer reports last: the code under test's
  # edges reached, and its finer features.
  local rate done_line
  rate=$(sed -n 's/^stat::average_exec_per_sec: *\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE ' "$log" | tail -n 1)
  echo "$name: $runs executions, ${rate:-?} exec/s," \
    "cov: $(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")" \
    "ft: $(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line"), no finding"
}

failed=0
# Each target's share is taken from the time left, so that one that starts
# late (loading its corpus, say) shortens the shares after it, not the run.
deadline=$((SECONDS + total))
echo "== ${#targets[@]} fuzz targets within ${total}s in all: ${targets[*]}"
left_targets=${#targets[@]}
for name in "${targets[@]}"; do
  read -r _ max_len seeds < <(settings "$name")
  share=$(((deadline - SECONDS) / left_targets))
  ((share >= 1)) || share=1
  run_target "$name" "$max_len" "$seeds" "$share" || failed=1
  left_targets=$((left_targets - 1))
done
exit "$failed"

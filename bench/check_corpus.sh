#!/usr/bin/env bash
# Times `d88info --check` over a whole collection in one process against
# `cat` reading the same files, and compares its peak memory for 20 images
# with that for all of them. The collection (bench/make_corpus.cpp) is
# COUNT images of a few hundred KB, sound and damaged in turn. Prints one
# Markdown table: each time is the median of ROUNDS rounds, each round
# running `cat` and then `d88info --check` over the same files (interleaved,
# so that a machine's changing load falls on both), with the files in the
# page cache; peak memory is the largest seen. Then the system calls of one
# `--check` over all of them, per image, counted by strace when it is there.
#
# Usage: bench/check_corpus.sh [COUNT]   (default 2000)
#   BUILD_DIR  build directory (default: build-bench at the top of the repo)
#   ROUNDS     interleaved rounds (default 11)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
count=${1:-2000}
rounds=${ROUNDS:-11}

[[ -x /usr/bin/time ]] || { echo "check_corpus.sh: needs /usr/bin/time (Debian package: time)" >&2; exit 1; }
cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DD88_BUILD_BENCHMARKS=ON \
  -DD88_BUILD_TESTS=OFF >&2
cmake --build "$build_dir" --parallel "$(nproc)" --target d88info make_corpus >&2

work="$(mktemp -d "${TMPDIR:-/tmp}/d88corpus.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build_dir/bench/make_corpus" "$count" "$work"
images=("$work"/image*.d88)
bytes=$(cat "${images[@]}" | wc -c)
cat "${images[@]}" >/dev/null  # into the page cache

# once NAME COMMAND...: one run, output thrown away; appends its wall time
# in seconds to $work/NAME.times and raises peak_kb[NAME] to its peak RSS.
declare -A peak_kb
once() {
  local name=$1 start end kb
  shift
  start=$(date +%s%N)
  /usr/bin/time -o "$work/time" -f '%M' "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }' >>"$work/$name.times"
  kb=$(tail -n 1 "$work/time")
  if ((kb > ${peak_kb[$name]:-0})); then peak_kb[$name]=$kb; fi
}

# median NAME: the median of NAME's times.
median() {
  sort -n "$work/$1.times" | awk '{ t[NR] = $1 } END { printf "%.3f", (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

for ((round = 0; round < rounds; ++round)); do
  once cat cat "${images[@]}"
  once check "$build_dir/d88info" --check "${images[@]}"
  once json "$build_dir/d88info" --check --json "${images[@]}"
  once few "$build_dir/d88info" --check "${images[@]:0:20}"
done
cat_s=$(median cat) cat_kb=${peak_kb[cat]}
check_s=$(median check) check_kb=${peak_kb[check]}
json_s=$(median json) json_kb=${peak_kb[json]}
few_s=$(median few) few_kb=${peak_kb[few]}
sound=$("$build_dir/d88info" --check "${images[@]}" | grep -c ': ok$' || true)
with_errors=$("$build_dir/d88info" --check -q "${images[@]}" | grep -c '^[^ ]' || true)

ratio=$(awk -v a="$check_s" -v b="$cat_s" 'BEGIN { printf "%.2f", a / b }')
echo "$count images, $bytes bytes: $sound without a fault, $with_errors with errors"
echo
echo "| run | time (s) | peak RSS (KiB) |"
echo "| --- | ---: | ---: |"
echo "| \`cat\` of all $count images | $cat_s | $cat_kb |"
echo "| \`d88info --check\` of all $count, one process | $check_s ($ratio × cat) | $check_kb |"
echo "| \`d88info --check --json\` of all $count | $json_s | $json_kb |"
echo "| \`d88info --check\` of the first 20 | $few_s | $few_kb |"

if command -v strace >/dev/null; then
  strace -f -c -o "$work/strace.txt" "$build_dir/d88info" --check "${images[@]}" >/dev/null || true
  total=$(awk '$NF == "total" { print $4 }' "$work/strace.txt")
  lseeks=$(awk '$NF == "lseek" { print $4 }' "$work/strace.txt")
  reads=$(awk '$NF == "read" { print $4 }' "$work/strace.txt")
  echo
  echo "System calls of \`d88info --check\` over all $count (strace -c): $total in all," \
    "$(awk -v a="$total" -v n="$count" 'BEGIN { printf "%.1f", a / n }') an image, of them" \
    "$(awk -v a="${lseeks:-0}" -v n="$count" 'BEGIN { printf "%.1f", a / n }') lseek and" \
    "$(awk -v a="${reads:-0}" -v n="$count" 'BEGIN { printf "%.1f", a / n }') read."
fi

#!/usr/bin/env bash
# Times `d88info --check` over a whole collection in one process against
# `cat` reading the same files, and compares its peak memory for 20 images
# with that for all of them. The collection (bench/make_corpus.cpp) is
# COUNT images of a few hundred KB, sound and damaged in turn. Prints one
# Markdown table; the fastest of three runs is shown for each time, with the
# files in the page cache.
#
# Usage: bench/check_corpus.sh [COUNT]   (default 2000)
#   BUILD_DIR  build directory (default: build-bench at the top of the repo)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"
count=${1:-2000}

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

# measure COMMAND...: three runs, output thrown away; sets best_s to the
# fastest time and peak_kb to the largest peak RSS seen.
measure() {
  local seconds kb
  best_s=""
  peak_kb=0
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>&1 || true
    read -r seconds kb < <(tail -n 1 "$work/time")
    if [[ -z $best_s ]] || awk -v a="$seconds" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best_s=$seconds
    fi
    if ((kb > peak_kb)); then peak_kb=$kb; fi
  done
}

measure cat "${images[@]}"
cat_s=$best_s cat_kb=$peak_kb
measure "$build_dir/d88info" --check "${images[@]}"
check_s=$best_s check_kb=$peak_kb
measure "$build_dir/d88info" --check "${images[@]:0:20}"
few_s=$best_s few_kb=$peak_kb
measure "$build_dir/d88info" --check --json "${images[@]}"
json_s=$best_s json_kb=$peak_kb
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

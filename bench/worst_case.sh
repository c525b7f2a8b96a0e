#!/usr/bin/env bash
# Times the tools on the slowest images we know how to build, in one run:
#   - d88extract on every lookup walking as far as a walk may go, through a
#     chain over all 116 clusters;
#   - d88info --check, plain and --json (and --json, the whole report the page
#     shows) on the slowest image for the check (64 disks of 164 tracks 16
#     bytes apart in one 1 MiB run of records no count ends), on the same with
#     1 MiB of zeros appended, and on d88extract's slowest image;
# and says whether each d88info run takes at most 2 x d88extract's slowest.
# Prints two Markdown tables; the slowest of three runs is shown for each.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build-bench}"

cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DD88_BUILD_BENCHMARKS=ON \
  -DD88_BUILD_TESTS=OFF >&2
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target d88extract d88info make_bench_image >&2

work="$(mktemp -d "${TMPDIR:-/tmp}/d88worst.XXXXXX")"
trap 'rm -rf "$work"' EXIT
tool="$build_dir/d88extract"
info="$build_dir/d88info"

# slowest_ms COMMAND...: the slowest of three runs in the work folder, in
# milliseconds; stdout goes to $work/out.txt.
slowest_ms() {
  local worst=0
  for _ in 1 2 3; do
    rm -f "$work/PROG"
    local start end
    start=$(date +%s%N)
    (cd "$work" && "$@" >"$work/out.txt") || true
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    ((ms > worst)) && worst=$ms
  done
  echo "$worst"
}

make_image() {
  local kind=$1 image=$2
  case "$kind" in
    longest-walk-64MiB)
      # The same walks in a 64 MiB file: what lies past the walk's bound is
      # never read, so the size changes nothing.
      "$build_dir/bench/make_bench_image" --kind longest-walk "$image"
      truncate -s 64M "$image"
      ;;
    hostile-table-zeros)
      "$build_dir/bench/make_bench_image" --kind hostile-table "$image"
      truncate -s +1M "$image"
      ;;
    *) "$build_dir/bench/make_bench_image" --kind "$kind" "$image" ;;
  esac
}

echo "| image | size (bytes) | trace lines | PROG (bytes) | slowest of 3 runs (ms) |"
echo "| --- | ---: | ---: | ---: | ---: |"
extract_worst=0
for kind in full-chain chain-padded longest-walk longest-walk-256 longest-walk-2048 \
  longest-walk-2049 longest-walk-65535 longest-walk-64MiB; do
  image="$work/$kind.d88"
  make_image "$kind" "$image"
  ms="$(slowest_ms "$tool" "$image")"
  ((ms > extract_worst)) && extract_worst=$ms
  echo "| $kind | $(stat -c %s "$image") | $(wc -l <"$work/out.txt") |" \
    "$(stat -c %s "$work/PROG") | $ms |"
done

echo
echo "d88extract's slowest: $extract_worst ms; the goal for each d88info run: at most $((2 * extract_worst)) ms."
echo
echo "| image | size (bytes) | run | faults (errors + notes) | slowest of 3 runs (ms) | within 2 × d88extract's slowest |"
echo "| --- | ---: | --- | ---: | ---: | --- |"
for kind in hostile-table hostile-table-zeros longest-walk; do
  image="$work/$kind.d88"
  [[ -f $image ]] || make_image "$kind" "$image"
  for run in "--check" "--check --json" "--json"; do
    # shellcheck disable=SC2086 # the run's options are words
    ms="$(slowest_ms "$info" $run "$image")"
    # d88info exits 1 on an image with errors.
    faults=$({ "$info" --check --json "$image" || true; } |
      sed -n 's/.*"errors":\([0-9]*\),"notes":\([0-9]*\).*/\1 + \2/p')
    verdict=yes
    ((ms <= 2 * extract_worst)) || verdict=no
    echo "| $kind | $(stat -c %s "$image") | \`d88info $run\` | $faults | $ms | $verdict |"
  done
done

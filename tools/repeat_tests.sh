#!/usr/bin/env bash
# Runs the whole test suite N times in a row, held to two cores (taskset -c
# 0,1) as on the small machines CI must fit, two tests at a time, and prints
# each run's failures and a last line with how many runs failed. A test that
# waits for time instead of for what it checks shows up here as a failure in
# some runs and not others.
#
# Usage: tools/repeat_tests.sh N [BUILD_DIR]
#   N          how many runs (1 or more)
#   BUILD_DIR  a configured and built tree (default: build)
# The browser test runs when its tools are installed; D88_REQUIRE_PAGE_TEST=1
# makes it fail instead of being skipped without them, as in CI.
# Exit status: 0 when every run passed, 1 when any failed, 2 on a usage error.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || ! $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 N [BUILD_DIR]" >&2
  exit 2
fi
runs=$1
build=${2:-build}
if [[ ! -f $build/CTestTestfile.cmake ]]; then
  echo "repeat_tests: $build is no configured build (run cmake first)" >&2
  exit 2
fi
command -v taskset >/dev/null || {
  echo "repeat_tests: taskset (util-linux) is needed to hold the runs to two cores" >&2
  exit 2
}
cores=0,1
if (($(nproc --all) < 2)); then
  cores=0
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed_runs=0
for ((run = 1; run <= runs; ++run)); do
  started=$SECONDS
  if taskset -c "$cores" ctest --test-dir "$build" -j 2 --output-on-failure >"$log" 2>&1; then
    echo "run $run of $runs: $(grep -E 'tests passed' "$log" | tail -n 1) ($((SECONDS - started)) s)"
    continue
  fi
  failed_runs=$((failed_runs + 1))
  echo "run $run of $runs: FAILED ($((SECONDS - started)) s):"
  # ctest's list of failed tests, then the first lines of each one's output.
  sed -n '/The following tests FAILED:/,/^Errors while running CTest/p' "$log" | sed 's/^/  /'
  grep -E '^(FAILED|\[  FAILED  \])' "$log" | head -n 20 | sed 's/^/    /' || true
done
echo "repeat_tests: $((runs - failed_runs)) of $runs runs passed, $failed_runs failed"
((failed_runs == 0))

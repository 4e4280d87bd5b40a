#!/usr/bin/env bash
# Lists the slowest tests of the last ctest run in a build folder, slowest first, and marks
# every test above the CI bound of one test (VESK_TEST_BOUND_S, 60 s).
# Usage: scripts/slowest-tests.sh [build folder (build/test)] [how many (10)]
# Exit status 0; 2 when the folder holds no test log (no ctest run yet).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-${VESK_BUILD_DIR:-build/test}}
COUNT=${2:-10}
BOUND=${VESK_TEST_BOUND_S:-60}
LOG="$BUILD/Testing/Temporary/LastTest.log"
if [ ! -f "$LOG" ]; then
  echo "no test log in $BUILD (run ctest there first)" >&2
  exit 2
fi
# Each test's block in the log names it ("3/95 Test: name") and ends with "Test time = s sec".
awk -v bound="$BOUND" '
  /^[0-9]+\/[0-9]+ Test: / { name = $3 }
  /^Test time = / && name != "" { printf "%10.2f s  %s%s\n", $4, name, ($4 > bound ? "  (over " bound " s)" : ""); name = "" }
' "$LOG" | sort -rn | head -n "$COUNT"

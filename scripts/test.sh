#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UBSan, and runs the whole test suite.
# Extra arguments go to ctest (for example: -L platform, -R FormatTest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${VESK_BUILD_DIR:-build/test}
JOBS=${VESK_JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
# Each core is four slots of the resource "cores"; a test asks for the share of a core it
# keeps busy (a whole one, or a quarter for the end-to-end cases, which mostly wait on the
# runner and the service), so JOBS cores run JOBS busy tests or four times as many waiting ones.
SLOTS=$((JOBS * 4))
RESOURCES="$(cd "$BUILD" && pwd)/test-resources.json"  # ctest reads it from inside the build folder
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' "$SLOTS" \
  > "$RESOURCES"
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$SLOTS" --resource-spec-file "$RESOURCES" \
  -LE nightly "$@" || status=$?
# The slowest tests of this run (none should take a minute).
echo "Slowest tests:"
bash scripts/slowest-tests.sh "$BUILD" 10 || true
exit $status

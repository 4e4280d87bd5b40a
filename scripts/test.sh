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
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -LE nightly "$@" || status=$?
# The slowest tests of this run (none should take a minute).
echo "Slowest tests:"
bash scripts/slowest-tests.sh "$BUILD" 10 || true
exit $status

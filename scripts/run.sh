#!/usr/bin/env bash
# The main job: builds the release programs and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${VESK_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
if [ -x "$BUILD/bin/vesk-demo" ]; then
  exec "$BUILD/bin/vesk-demo" "$@"
fi
echo "Built: $(ls "$BUILD/bin" | tr '\n' ' ')"
echo "The headless sync runner is not built yet; run the test suite with scripts/test.sh."

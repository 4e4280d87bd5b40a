#!/usr/bin/env bash
# The main job: builds the release programs and runs the demo of the sync client: the local
# cloud service on a scratch folder, the headless sync runner on a demo folder, a file dropped
# into the folder reaching the service and a file put on the service reaching the folder
# (tools/vesk-demo). Extra arguments are ignored.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${VESK_BUILD_DIR:-build/release}
# Only the programs: the test programs and benchmarks are left out (VESK_TESTS=OFF).
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
exec "$BUILD/bin/vesk-demo"

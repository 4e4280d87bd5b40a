#!/usr/bin/env bash
# The main job: builds the release programs, starts the local cloud service on a scratch data
# folder and walks through what the system does so far. Extra arguments are ignored.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${VESK_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
BIN="$BUILD/bin"

# Once the headless sync runner exists, it is the main job.
if [ -x "$BIN/vesk-demo" ]; then
  exec "$BIN/vesk-demo" "$@"
fi

S="$BIN/vesk-service"
DATA=$(mktemp -d "${TMPDIR:-/tmp}/vesk-run-XXXXXX")
LOG="$DATA/serve.log"
cleanup() {
  if [ -n "${SERVE_PID:-}" ]; then kill "$SERVE_PID" 2>/dev/null || true; wait "$SERVE_PID" 2>/dev/null || true; fi
  rm -rf "$DATA"
}
trap cleanup EXIT

echo "== local cloud service on $DATA"
"$S" account add --data "$DATA" --name alice --password "run-$(date +%s)" >/dev/null
"$S" space add --data "$DATA" --eid acme --name "ACME 云盘" --owner alice --quota 1073741824 >/dev/null
"$S" serve --data "$DATA" >"$LOG" 2>&1 &
SERVE_PID=$!
for _ in $(seq 1 100); do
  grep -q '^ready ' "$LOG" 2>/dev/null && break
  sleep 0.1
done
grep '^ready ' "$LOG" || { echo "the service did not start:"; cat "$LOG"; exit 1; }

echo "== another client of the space puts files"
"$S" mkdir --data "$DATA" --eid acme --path "/文档"
"$S" put --data "$DATA" --eid acme --path "/文档/readme.txt" --text "hello from the local cloud"
head -c 1500000 /dev/urandom >"$DATA/big.bin"
"$S" put --data "$DATA" --eid acme --path "/big.bin" --file "$DATA/big.bin"
echo "== the space's tree (sizes and SHA-1 read back from the stored blocks)"
"$S" tree --data "$DATA" --eid acme
echo "== the client side so far: foundation, protocol, network library and engine parts are"
echo "   built as libraries and exercised by the test suite (bash scripts/test.sh); the"
echo "   headless sync runner that syncs a local folder against this service comes next."
echo "Built programs and modules: $(ls "$BIN" | tr '\n' ' ')"

#!/usr/bin/env bash
# Builds the project's fuzz targets (every fuzz_* program, libFuzzer with ASan and UBSan) with
# Debian's clang in a build folder of their own, and runs each one for the given time.
# Usage: scripts/fuzz.sh [seconds per target (60)]
# A target's findings (crash-*, leak-*, timeout-*) land in <build>/fuzz/work/<target>/; the
# run fails when any target fails. The corpus grown in <build>/fuzz/work/<target>/corpus is kept for
# the next run; the seeds beside the target's source are read, never written.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
BUILD=$(realpath -m "${VESK_FUZZ_BUILD_DIR:-build/fuzz}")
JOBS=${VESK_JOBS:-$(nproc)}

bash scripts/install-deps.sh
# Clang and its fuzzer run-time are only needed here, so they are installed on demand.
need=()
command -v clang++ >/dev/null || need+=(clang)
if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVESK_FUZZ=ON -DVESK_SANITIZE=ON -DVESK_TESTS=OFF -DVESK_PCH=OFF >/dev/null
LIST="$BUILD/fuzz/targets.txt"
if [ ! -s "$LIST" ]; then
  echo "no fuzz targets" >&2
  exit 1
fi
mapfile -t targets < <(cut -d' ' -f1 "$LIST")
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

failed=()
while read -r target seeds; do
  work="$BUILD/fuzz/work/$target"
  mkdir -p "$work/corpus"
  dirs=(corpus)
  if [ -d "$seeds" ]; then dirs+=("$seeds"); fi
  echo "== $target: ${SECONDS_EACH} s"
  if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$BUILD/fuzz/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "${dirs[@]}" 2>fuzz.log); then
    tail -n 40 "$work/fuzz.log"
    failed+=("$target")
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work/fuzz.log" || true
  fi
done <"$LIST"

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]} (see $BUILD/fuzz/work/<target>/)" >&2
  exit 1
fi
echo "fuzz targets clean: ${targets[*]}"

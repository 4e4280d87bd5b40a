#!/usr/bin/env bash
# The demo of the sync client: starts the local cloud service on a scratch folder with a demo
# account and space, starts the headless sync runner on a demo folder, drops a file into the
# folder and waits until the service holds it, then puts a file on the service as another
# client would and waits until it reaches the folder.
#
# Settings (environment):
#   VESK_DEMO_DATA   the scratch folder to use (kept afterwards); default: a new temporary one,
#                    removed at the end
#   VESK_DEMO_WAIT   seconds to wait for each step (default 90)
set -uo pipefail
BIN=$(cd "$(dirname "$0")" && pwd)
S="$BIN/vesk-service"
R="$BIN/vesk-sync"
WAIT=${VESK_DEMO_WAIT:-90}
if [ -n "${VESK_DEMO_DATA:-}" ]; then
  ROOT=$VESK_DEMO_DATA; KEEP=1; mkdir -p "$ROOT"
else
  ROOT=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo-XXXXXX"); KEEP=0
fi
DATA="$ROOT/service" FOLDER="$ROOT/Vesk云盘" STATE="$ROOT/runner"
mkdir -p "$DATA" "$ROOT/home/.local/share" "$ROOT/run"
chmod 700 "$ROOT/run"
# The runner keeps its settings and database in a home of its own.
export HOME="$ROOT/home" XDG_DATA_HOME="$ROOT/home/.local/share" XDG_CONFIG_HOME="$ROOT/home/.config" \
       XDG_CACHE_HOME="$ROOT/home/.cache" XDG_RUNTIME_DIR="$ROOT/run"

cleanup() {
  [ -n "${SYNC_PID:-}" ] && { kill -TERM "$SYNC_PID" 2>/dev/null; wait "$SYNC_PID" 2>/dev/null; }
  [ -n "${SERVE_PID:-}" ] && { kill -TERM "$SERVE_PID" 2>/dev/null; wait "$SERVE_PID" 2>/dev/null; }
  if [ "$KEEP" = 0 ]; then rm -rf "$ROOT"; else echo "(kept: $ROOT)"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for <what> <command...>: runs the command every half second until it succeeds.
wait_for() {
  local what=$1; shift
  local end=$((SECONDS + WAIT))
  while [ $SECONDS -lt $end ]; do
    "$@" >/dev/null 2>&1 && return 0
    if [ -n "${SYNC_PID:-}" ] && ! kill -0 "$SYNC_PID" 2>/dev/null; then
      echo "!! the sync runner ended; its output:"; cat "$ROOT/sync.log"; return 1
    fi
    sleep 0.5
  done
  echo "!! $what did not happen within $WAIT s"
  echo "-- runner output (last lines):"; tail -n 20 "$ROOT/sync.log" 2>/dev/null
  return 1
}

echo "== local cloud service on $DATA"
if [ ! -f "$DATA/service.db" ]; then
  "$S" account add --data "$DATA" --name demo --password "demo-$(date +%s)" >"$ROOT/zid.txt" || exit 1
  "$S" space add --data "$DATA" --eid demo --name "Demo 云盘" --owner demo --quota 1073741824 >/dev/null || exit 1
fi
ZID=$(sed -n 's/^zid=//p' "$ROOT/zid.txt")
"$S" credential --data "$DATA" --name demo >"$ROOT/credential.txt" || exit 1
"$S" serve --data "$DATA" >"$ROOT/serve.log" 2>&1 &
SERVE_PID=$!
wait_for "the service start" grep -q '^ready ' "$ROOT/serve.log" || exit 1
grep '^ready ' "$ROOT/serve.log"

echo "== sync runner on $FOLDER (account $ZID, space demo)"
"$R" --client-ini "$DATA/client.ini" --account "$ZID" --credential-file "$ROOT/credential.txt" \
     --eid demo --folder "$FOLDER" --state "$STATE" >"$ROOT/sync.log" 2>&1 &
SYNC_PID=$!
wait_for "the first sync" grep -q '^state 6 ok' "$ROOT/sync.log" || exit 1
grep -E '^(state|login)' "$ROOT/sync.log"

echo "== a file dropped into the folder reaches the service"
echo "hello from $(hostname) at $(date)" >"$FOLDER/hello.txt"
wait_for "the upload of hello.txt" bash -c "'$S' tree --data '$DATA' --eid demo | grep -q 'hello.txt'" || exit 1
"$S" tree --data "$DATA" --eid demo

echo "== a file another client puts on the service reaches the folder"
"$S" mkdir --data "$DATA" --eid demo --path "/文档" >/dev/null
"$S" put --data "$DATA" --eid demo --path "/文档/from-the-cloud.txt" --text "put on the service by another client" >/dev/null
wait_for "the download of 文档/from-the-cloud.txt" test -f "$FOLDER/文档/from-the-cloud.txt" || exit 1
echo "$FOLDER/文档/from-the-cloud.txt: $(cat "$FOLDER/文档/from-the-cloud.txt")"
echo "== the sync folder now"
(cd "$FOLDER" && find . -path ./.Veskcache -prune -o -type f ! -name desktop.ini -print | sort)
echo "== done: the folder and the space are in step"

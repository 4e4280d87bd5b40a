#!/usr/bin/env bash
# Fails when a source includes a header of a higher layer. The layers, from the top:
#   windows      client/windows/, explorer_bar/, overlay/, intro/
#   application  client/app/, client/explorer/, client/stealth/
#   engine       engine/            ui  ui/ (above foundation and platform only)
#   protocol     protocol/
#   foundation   foundation/
#   platform     platform/, runtime/ (side by side)
# A layer includes itself and the layers below it. Tests are held to the layer of the folder
# they test, and may also include the test harness (the local service, tests/).
# Usage: scripts/check-layers.sh [folder] (the checkout by default).
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Sets REPLY to the layer of a path.
layer_of() {
    case "$1" in
        client/windows/* | explorer_bar/* | overlay/* | intro/*) REPLY=windows ;;
        client/*) REPLY=application ;;
        engine/*) REPLY=engine ;;
        ui/*) REPLY=ui ;;
        protocol/*) REPLY=protocol ;;
        foundation/*) REPLY=foundation ;;
        platform/* | runtime/*) REPLY=platform ;;
        service/* | tests/*) REPLY=harness ;;
        *) REPLY=other ;;
    esac
}

# What each layer may include besides itself.
declare -A below=(
    [windows]="application engine ui protocol foundation platform"
    [application]="engine ui protocol foundation platform"
    [engine]="protocol foundation platform"
    [ui]="foundation platform"
    [protocol]="foundation platform"
    [foundation]="platform"
    [platform]=""
)

status=0
while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=${rest#*#include \"}
    target=${target%%\"*}
    layer_of "$file"
    from=$REPLY
    layer_of "$target"
    to=$REPLY
    [[ $to == other || $to == "$from" ]] && continue
    [[ " ${below[$from]} " == *" $to "* ]] && continue
    [[ $to == harness && $file == */tests/* ]] && continue
    echo "$file:$line: the $from layer includes \"$target\" of the $to layer" >&2
    status=1
done < <(git grep --untracked -n -E '^\s*#\s*include "[^"]+/' -- platform runtime foundation protocol engine ui client \
             explorer_bar overlay intro 2>/dev/null || true)

if ((status == 0)); then echo "layers: every include points down"; fi
exit $status

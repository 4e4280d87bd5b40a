#!/usr/bin/env bash
# Fails when a C++ source differs from .clang-format. By default it checks the sources changed
# since BASE (a revision: scripts/check-format.sh origin/main) and every tracked source when no
# base is given or the base is the checkout itself, as on a fresh clone.
# Usage: scripts/check-format.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT=${CLANG_FORMAT:-clang-format}
if ! command -v "$FORMAT" >/dev/null; then
    echo "check-format: $FORMAT is not installed" >&2
    exit 1
fi
pattern='\.(cpp|cc|h|hpp|inc)$'
base=${1:-}
if [ -n "$base" ] && [ "$(git rev-parse "$base")" != "$(git rev-parse HEAD)" ]; then
    mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- | grep -E "$pattern" || true)
else
    mapfile -t files < <(git ls-files | grep -E "$pattern")
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no C++ source to check"
    exit 0
fi
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P 4 "$FORMAT" --dry-run 2>&1 \
    | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
    echo "check-format: these sources differ from .clang-format (run: $FORMAT -i FILE):" >&2
    echo "$bad" >&2
    exit 1
fi
echo "check-format: ${#files[@]} sources follow .clang-format"

#!/usr/bin/env bash
# Runs the Windows process launcher's checks under Wine in a private prefix.
# Usage: tests/app/wine_launcher_check.sh [path/to/zunta_launcher_check.exe]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exe="$(realpath "${1:-$root/build/h3-win/zuntaapp/zunta_launcher_check.exe}")"
[[ -f "$exe" ]] || { echo "wine_launcher_check: $exe is missing; build the Windows targets first" >&2; exit 1; }
export WINEPREFIX="${ZUNTA_SMOKE_PREFIX:-/tmp/zunta-app-smoke-prefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  for attempt in 1 2 3; do
    timeout 180 wineboot --init >/dev/null 2>&1 && timeout 60 wineserver -w && break
    echo "wine_launcher_check: prefix set-up attempt $attempt failed" >&2
    wineserver -k >/dev/null 2>&1 || true
  done
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
timeout 300 wine "$exe"

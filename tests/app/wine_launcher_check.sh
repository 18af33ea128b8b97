#!/usr/bin/env bash
# Runs the Windows process launcher's checks under Wine in a private prefix.
# Usage: tests/app/wine_launcher_check.sh [path/to/zunta_launcher_check.exe]
# A failure always says why: the prefix that could not be made, Wine that did not start the
# program (retried, as the other Wine suites retry their start), or the program's exit code
# with the last lines it printed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exe="$(realpath "${1:-$root/build/h3-win/zuntaapp/zunta_launcher_check.exe}")"
[[ -f "$exe" ]] || { echo "wine_launcher_check: $exe is missing; build the Windows targets first" >&2; exit 1; }
export WINEPREFIX="${ZUNTA_SMOKE_PREFIX:-/tmp/zunta-app-smoke-prefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
out="$(mktemp)"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -f "$out"' EXIT

shown=0
fail() {
  echo "wine_launcher_check: FAILED: $1" >&2
  if ((!shown)) && [[ -s "$out" ]]; then
    echo "wine_launcher_check: last lines of its output:" >&2
    tail -n 40 "$out" >&2
  fi
  exit 1
}

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  for attempt in 1 2 3; do
    timeout 180 wineboot --init >"$out" 2>&1 && timeout 60 wineserver -w && break
    echo "wine_launcher_check: prefix set-up attempt $attempt failed (status $?)" >&2
    wineserver -k >/dev/null 2>&1 || true
  done
  [[ -f "$WINEPREFIX/system.reg" ]] || fail "Wine could not make the prefix $WINEPREFIX"
fi

# The checks print "launcher_check: passed" or "launcher_check: FAILED" as their last line. No
# such line means the program never ran to its end: Wine's start is tried again.
status=0
for attempt in 1 2 3; do
  timeout 300 wine "$exe" >"$out" 2>&1
  status=$?
  grep -q '^launcher_check: ' "$out" && break
  if ((status == 124)); then
    fail "the checks did not end within 300 s (attempt $attempt)"
  fi
  echo "wine_launcher_check: Wine's start of the checks failed (attempt $attempt, status $status)" >&2
  wineserver -k >/dev/null 2>&1 || true
  sleep 2
done
grep -q '^launcher_check: ' "$out" || fail "Wine did not run the checks to their end (status $status)"
cat "$out"
shown=1
((status == 0)) || fail "the checks ended with exit code $status"
grep -q '^launcher_check: passed' "$out" || fail "the checks did not pass"

#!/bin/sh
# Runs the device console page tests in headless Chromium (run install.sh first). The native
# application comes from $ZUNTA_APP, else from build/native, build/h5 or build/dev.
# Closing line: "N passed, N failed"; with ZUNTA_TEST_COUNTS_DIR set, "<passed> <failed>" goes
# to $ZUNTA_TEST_COUNTS_DIR/web.counts. Exits non-zero on any failure.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${ZUNTA_APP:-}" ]; then
  case "$ZUNTA_APP" in /*) ;; *) ZUNTA_APP="$(pwd)/$ZUNTA_APP" ;; esac
  export ZUNTA_APP
fi
cd "$here"
if [ ! -f node_modules/playwright-core/package.json ]; then
  echo "playwright-core is missing: run tests/web/install.sh"
  echo "0 passed, 1 failed"
  [ -n "${ZUNTA_TEST_COUNTS_DIR:-}" ] && echo "0 1" > "$ZUNTA_TEST_COUNTS_DIR/web.counts"
  exit 1
fi
exec timeout -k 10 540 node console.test.js

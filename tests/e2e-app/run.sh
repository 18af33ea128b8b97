#!/usr/bin/env bash
# End-to-end cases of the installed application under Wine: the real setup installs it into a
# fresh prefix, the test powershell.exe stand-in runs the real bridges with PowerShell 7 against
# simulated terminals, and the cases drive the application through its HTTP API.
#
#   tests/e2e-app/run.sh [TEST-NAME...]
#
# Needs dist/ZUNTA_Setup.exe (scripts/build.sh), Wine, Xvfb, mingw-w64 and PowerShell 7
# (scripts/install-powershell.sh). The last line printed is "N passed, N failed"; with
# ZUNTA_TEST_COUNTS_DIR set, "<passed> <failed>" goes to e2e-app.counts there. Exit status 0
# only when nothing failed. ZUNTA_E2E_INSTALL=copy places the program and adapters without the
# setup; ZUNTA_E2E_LOCK_WAIT bounds the wait for the port lock (seconds, default 200).
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
counts="$(mktemp)"
trap 'rm -f "$counts"' EXIT

# The whole run is bounded; a run that passes the bound counts as one failure.
timeout --kill-after=20 470 python3 - "$counts" "$@" <<PY
import signal
import sys
import unittest


def interrupted(*_):
    raise KeyboardInterrupt("the run passed its time bound")  # unwinds, so the prefix is ended


signal.signal(signal.SIGTERM, interrupted)
sys.path.insert(0, "$here")
names = sys.argv[2:] or ["test_app_e2e"]
result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(
    unittest.defaultTestLoader.loadTestsFromNames(names))
failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
passed = max(0, result.testsRun - failed - len(result.skipped))
with open(sys.argv[1], "w") as handle:
    handle.write("%d %d\n" % (passed, failed))
sys.exit(0 if failed == 0 else 1)
PY
status=$?

if [[ -s "$counts" ]]; then
  read -r passed failed <"$counts"
else
  echo "the run ended before it could count (status $status)"
  passed=0
  failed=1
fi
((status != 0 && failed == 0)) && failed=1
[[ -n "${ZUNTA_TEST_COUNTS_DIR:-}" ]] && echo "$passed $failed" >"$ZUNTA_TEST_COUNTS_DIR/e2e-app.counts"
echo "$passed passed, $failed failed"
((failed == 0))

#!/usr/bin/env bash
# Installs what is missing and runs every test: the native unit tests (ctest), the Windows
# build, the checks of the built programs and the Wine end-to-end runs, the bridge tests and
# the application's own suites. Each suite leaves "<passed> <failed>" in
# $ZUNTA_TEST_COUNTS_DIR/<suite>.counts; the last line printed is "N passed, N failed".
# Exits non-zero on any failure.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
started=$SECONDS

if ! bash scripts/bootstrap.sh; then
  echo "bootstrap failed"
  echo "0 passed, 1 failed"
  exit 1
fi

ZUNTA_TEST_COUNTS_DIR="$(mktemp -d)"
export ZUNTA_TEST_COUNTS_DIR
# One private PostgreSQL cluster serves every suite of the run; it is stopped however the run
# ends (an interrupt too).
postgres_folder="$(mktemp -d)"
cleanup() {
  bash scripts/postgres_cluster.sh stop "$postgres_folder" || true
  rm -rf "$ZUNTA_TEST_COUNTS_DIR" "$postgres_folder"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
broken_suites=()

# Runs one suite; a suite that leaves no counts counts as one check, passed or failed by its
# exit status, and a suite that fails without counting a failure counts one.
run_suite() {
  local name=$1
  shift
  echo
  echo "=== $name"
  "$@"
  local status=$?
  local counts="$ZUNTA_TEST_COUNTS_DIR/$name.counts"
  if [[ ! -s "$counts" ]]; then
    if ((status == 0)); then echo "1 0" >"$counts"; else echo "0 1" >"$counts"; fi
  elif ((status != 0)); then
    read -r passed failed <"$counts"
    ((failed == 0)) && echo "$passed 1" >"$counts"
  fi
  ((status == 0)) || broken_suites+=("$name")
  return $status
}

native_unit_tests() {
  cmake --preset native >/dev/null && cmake --build --preset native || return 1
  local junit="$ZUNTA_TEST_COUNTS_DIR/native-junit.xml"
  ctest --preset native --output-junit "$junit" --timeout 600
  local status=$?
  python3 - "$junit" >"$ZUNTA_TEST_COUNTS_DIR/native.counts" <<'PY' || true
import sys
import xml.etree.ElementTree as ElementTree
suite = ElementTree.parse(sys.argv[1]).getroot()
total = int(suite.get("tests", 0))
failed = int(suite.get("failures", 0)) + int(suite.get("errors", 0))
skipped = int(suite.get("skipped", 0)) + int(suite.get("disabled", 0))
print(total - failed - skipped, failed)
PY
  return $status
}

windows_build() {
  cmake --preset windows >/dev/null && cmake --build --preset windows
}

# The tests that need PostgreSQL read these variables; without them they are skipped.
start_postgres() {
  bash scripts/postgres_cluster.sh start "$postgres_folder" || return 1
  set -a
  # shellcheck disable=SC1091
  source "$postgres_folder/server.env"
  set +a
}

run_suite postgres-cluster start_postgres
run_suite native native_unit_tests
if run_suite windows-build windows_build; then
  run_suite wine python3 tests/wine/run.py
else
  echo "0 1" >"$ZUNTA_TEST_COUNTS_DIR/wine.counts"
  broken_suites+=(wine)
fi
[[ -f tests/bridge/run.sh ]] && run_suite bridge bash tests/bridge/run.sh
# The installed application driving the real bridges under Wine through a test powershell.exe.
if [[ -f tests/e2e-app/run.sh && -f dist/ZUNTA_Setup.exe ]]; then
  run_suite e2e-app bash tests/e2e-app/run.sh
fi
# The device console page in headless Chromium against the native application.
[[ -f tests/web/run.sh ]] && run_suite web sh tests/web/run.sh
# The application's Windows checks under Wine (its native tests run with ctest above).
if [[ -f tests/app/run.sh ]]; then
  run_suite app bash tests/app/run.sh
elif [[ -f dist/ZUNTA.exe ]]; then
  [[ -f tests/app/wine_smoke.sh ]] && run_suite app-wine-smoke bash tests/app/wine_smoke.sh dist/ZUNTA.exe
  launcher_check=build/windows/zuntaapp/zunta_launcher_check.exe
  [[ -f tests/app/wine_launcher_check.sh && -f $launcher_check ]] &&
    run_suite app-wine-launcher bash tests/app/wine_launcher_check.sh "$launcher_check"
fi

echo
total_passed=0
total_failed=0
for counts in "$ZUNTA_TEST_COUNTS_DIR"/*.counts; do
  read -r passed failed <"$counts"
  printf '%-16s %5d passed, %d failed\n' "$(basename "$counts" .counts)" "$passed" "$failed"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
done
((${#broken_suites[@]})) && echo "suites with failures: ${broken_suites[*]}"
echo "time taken: $((SECONDS - started)) s"
echo "$total_passed passed, $total_failed failed"
((total_failed == 0 && ${#broken_suites[@]} == 0))

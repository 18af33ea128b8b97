#!/usr/bin/env bash
# The figures on SQLite and PostgreSQL side by side: a private PostgreSQL cluster is started for
# the run (scripts/postgres_cluster.sh) and stopped however the run ends. The cluster is set to
# keep its data as a production server does (fsync, synchronous commit, full-page writes and
# autovacuum on), since the test cluster's shortcuts would flatter the server's writes.
#   1. the attendance reports for 300 people and a year of punches;
#   2. four applications pulling 100,000 punches each into one database at once;
#   3. the 62-day timesheet of 5,000 people with 10 million punches.
# Prints figures only; not a test. Full output in the folder it names at the end.
# Run: bench/postgres_figures.sh [--quick] [attendance] [pulls] [large-timesheet]
#      (--quick: smaller sizes, to try the script; naming figures runs only those)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUNTA_BUILD_DIR:-$root/build/native}
quick=0
chosen=()
for argument in "$@"; do
  case $argument in
    --quick) quick=1 ;;
    attendance | pulls | large-timesheet) chosen+=("$argument") ;;
    *) echo "usage: $0 [--quick] [attendance] [pulls] [large-timesheet]" >&2; exit 2 ;;
  esac
done
((${#chosen[@]})) || chosen=(attendance pulls large-timesheet)

(cd "$root" && cmake --build --preset native --target zunta_attendance_figures zunta_pull_figures \
  zunta_large_timesheet_figures >/dev/null)

work=$(mktemp -d /tmp/zunta-postgres-figures.XXXXXX)
chmod 0711 "$work"  # the cluster's owner (postgres, when run as root) must reach its folder inside
cluster="$work/cluster"
stop() {
  "$root/scripts/postgres_cluster.sh" stop "$cluster" || true
  rm -rf "$cluster"
}
trap stop EXIT
trap 'exit 130' INT TERM

"$root/scripts/postgres_cluster.sh" start "$cluster"
set -a
# shellcheck disable=SC1091
. "$cluster/server.env"
set +a
PGPASSWORD=$ZUNTA_TEST_PG_PASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "$ZUNTA_TEST_PG_HOST" -p "$ZUNTA_TEST_PG_PORT" \
  -U "$ZUNTA_TEST_PG_USER" -d postgres >/dev/null <<'SQL'
ALTER SYSTEM SET fsync = on;
ALTER SYSTEM SET synchronous_commit = on;
ALTER SYSTEM SET full_page_writes = on;
ALTER SYSTEM SET autovacuum = on;
ALTER SYSTEM SET shared_buffers = '512MB';
SQL
# shared_buffers takes a restart; the rest a reload.
runner=()
[[ $(id -u) -eq 0 ]] && runner=(runuser -u postgres --)
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
"${runner[@]}" "$pg_bin/pg_ctl" -D "$cluster/data" -w -t 60 -l "$cluster/server.log" restart >/dev/null

if ((quick)); then
  attendance=(60 1) pulls=(10000 2000) large=(500 400000 1)
else
  attendance=(300 3) pulls=(100000 10000) large=(5000 10000000 2)
fi

run() {
  local name=$1
  shift
  [[ " ${chosen[*]} " == *" $name "* ]] || return 0
  echo
  echo "### $name: $*"
  local started=$SECONDS status=0
  "$@" 2>&1 | tee "$work/$name.txt" || status=$?
  echo "### $name took $((SECONDS - started)) s (exit $status)"
}

run attendance "$build/tests/app/zunta_attendance_figures" "${attendance[@]}"
run pulls "$build/tests/app/zunta_pull_figures" "${pulls[@]}"
run large-timesheet "$build/tests/app/zunta_large_timesheet_figures" "${large[@]}"

echo
echo "================ SQLite and PostgreSQL side by side ================"
for name in "${chosen[@]}"; do
  echo
  sed -n '/^== side by side/,$p' "$work/$name.txt"
done
echo
echo "full output: $work/"

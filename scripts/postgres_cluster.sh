#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests, in a folder of its own, on 127.0.0.1 and a free
# port, with password authentication and a generated password.
#
#   postgres_cluster.sh start <folder>   creates and starts the cluster; writes <folder>/server.env
#                                        (ZUNTA_TEST_PG_HOST, _PORT, _USER, _PASSWORD, _DRIVER)
#   postgres_cluster.sh stop <folder>    stops it (nothing to do when it does not run)
#
# The server refuses to run as root: started by root, the cluster belongs to the `postgres`
# user; started by anyone else, to that user. It trades durability for speed (fsync off), so
# it holds nothing but test data.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop <folder>" >&2
  exit 2
}
(($# == 2)) || usage
action=$1
folder=$2
[[ $folder == /* ]] || folder="$PWD/$folder"

pg_bin=${ZUNTA_PG_BIN:-}
if [[ -z $pg_bin ]]; then
  for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [[ -x $candidate/pg_ctl ]] && { pg_bin=$candidate; break; }
  done
fi
[[ -n $pg_bin && -x $pg_bin/pg_ctl ]] || { echo "postgres_cluster: PostgreSQL's server programs are not installed (scripts/bootstrap.sh installs them)" >&2; exit 1; }

data="$folder/data"
log="$folder/server.log"

if [[ $(id -u) -eq 0 ]]; then
  owner=postgres
  as_owner() { runuser -u postgres -- "$@"; }
else
  owner=$(id -un)
  as_owner() { "$@"; }
fi

pg_ctl() { as_owner "$pg_bin/pg_ctl" -D "$data" "$@"; }

stop_cluster() {
  [[ -f $data/postmaster.pid ]] || return 0
  pg_ctl status >/dev/null 2>&1 || return 0
  if ! pg_ctl stop -m fast -w -t 30 >/dev/null; then
    echo "postgres_cluster: the server did not stop within 30 s; stopping it at once" >&2
    pg_ctl stop -m immediate -w -t 30 >/dev/null
  fi
}

# A port nobody listens on now; another program may still take it before the server does,
# which the start below meets by trying again with another.
free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

driver_library() {
  local found
  for found in /usr/lib/*/odbc/psqlodbcw.so /usr/lib/odbc/psqlodbcw.so /usr/lib64/psqlodbcw.so; do
    [[ -f $found ]] && { echo "$found"; return 0; }
  done
  echo "postgres_cluster: warning: psqlODBC's psqlodbcw.so not found (package odbc-postgresql)" >&2
}

start_cluster() {
  if [[ -f $data/postmaster.pid ]] && pg_ctl status >/dev/null 2>&1; then
    echo "postgres_cluster: a server runs in $folder already" >&2
    return 1
  fi
  mkdir -p "$folder"
  chmod 0700 "$folder"
  [[ $(id -u) -eq 0 ]] && chown "$owner:" "$folder"
  if ! as_owner test -w "$folder"; then
    echo "postgres_cluster: $owner cannot reach $folder (is a folder above it closed to others?)" >&2
    return 1
  fi
  rm -rf "$data" "$folder/socket" "$folder/server.env"
  as_owner mkdir -m 0700 "$folder/socket"

  local user=zunta_test password pwfile
  password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
  pwfile="$folder/initdb.pw"
  (umask 077 && printf '%s\n' "$password" >"$pwfile")
  [[ $(id -u) -eq 0 ]] && chown "$owner:" "$pwfile"
  if ! as_owner "$pg_bin/initdb" -D "$data" -U "$user" --pwfile="$pwfile" -A scram-sha-256 \
      -E UTF8 --locale=C --no-sync --no-instructions >"$folder/initdb.log" 2>&1; then
    rm -f "$pwfile"
    cat "$folder/initdb.log" >&2
    echo "postgres_cluster: initdb failed" >&2
    return 1
  fi
  rm -f "$pwfile"

  # Test-only settings: nothing here survives a crash of the machine, and nothing needs to.
  as_owner tee -a "$data/postgresql.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$folder/socket'
max_connections = 300
fsync = off
synchronous_commit = off
full_page_writes = off
wal_level = minimal
max_wal_senders = 0
max_wal_size = 1GB
checkpoint_timeout = 30min
autovacuum = off
logging_collector = off
EOF

  local port attempt
  for attempt in 1 2; do
    port=$(free_port)
    if pg_ctl start -w -t 60 -l "$log" -o "-p $port" >/dev/null; then
      break
    fi
    echo "postgres_cluster: the server did not start on port $port (attempt $attempt); its log:" >&2
    cat "$log" >&2 || true
    stop_cluster || true
    ((attempt == 2)) && return 1
  done

  (umask 077 && cat >"$folder/server.env" <<EOF
ZUNTA_TEST_PG_HOST=127.0.0.1
ZUNTA_TEST_PG_PORT=$port
ZUNTA_TEST_PG_USER=$user
ZUNTA_TEST_PG_PASSWORD=$password
ZUNTA_TEST_PG_DRIVER=$(driver_library)
EOF
  )
  chmod 0600 "$folder/server.env"
  echo "postgres_cluster: server on 127.0.0.1:$port, settings in $folder/server.env"
}

case $action in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) usage ;;
esac

#!/usr/bin/env bash
# Runs a command against a throwaway PostgreSQL cluster:
#
#   bash scripts/with-test-store.sh [--sql FILE]... COMMAND [ARG]...
#
# Creates a cluster in a new temporary directory (as the user "postgres" when
# run as root, since the server refuses to run as root), listening on
# 127.0.0.1 and on a socket in that directory on a free port, with password
# authentication for a random superuser password. Loads the store schema and
# every --sql file into the database "loopsense_test", then runs COMMAND with
# the connection in LOOPSENSE_PG_HOST, LOOPSENSE_PG_PORT, LOOPSENSE_PG_USER,
# LOOPSENSE_PG_DBNAME and PGPASSWORD (LOOPSENSE_PG_SOCKET names the socket
# directory). The server is stopped and the directory removed on every exit
# path; the command's exit status is passed on.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

sql_files=()
while [ $# -gt 0 ] && [ "$1" = "--sql" ]; do
  sql_files+=("$(realpath "$2")")
  shift 2
done
if [ $# -eq 0 ]; then
  echo "usage: with-test-store.sh [--sql FILE]... COMMAND [ARG]..." >&2
  exit 2
fi

bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "with-test-store.sh: no PostgreSQL server found under /usr/lib/postgresql (scripts/deps.sh installs it)" >&2
  exit 2
fi

# As root the cluster belongs to "postgres", which must reach the directory:
# /tmp rather than a private TMPDIR.
tmp_parent="${TMPDIR:-/tmp}"
if [ "$(id -u)" -eq 0 ]; then tmp_parent=/tmp; fi
workdir="$(mktemp -d "$tmp_parent/loopsense-pg.XXXXXX")"
datadir="$workdir/data"
started=0

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ "$started" -eq 1 ]; then
    as_owner "$bindir/pg_ctl" -D "$datadir" -m fast -w -t 30 stop >/dev/null 2>&1 ||
      as_owner "$bindir/pg_ctl" -D "$datadir" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  fi
  # Whatever pg_ctl managed, no server may outlive the script.
  if [ -f "$datadir/postmaster.pid" ]; then
    local pid
    pid="$(head -n 1 "$datadir/postmaster.pid" 2>/dev/null || true)"
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
  fi
  rm -rf "$workdir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
printf '%s\n' "$password" >"$workdir/pwfile"
if [ "$(id -u)" -eq 0 ]; then
  chown -R postgres: "$workdir"
fi
chmod 700 "$workdir"
chmod 600 "$workdir/pwfile"

as_owner "$bindir/initdb" -D "$datadir" -U postgres --pwfile="$workdir/pwfile" \
  --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$workdir/initdb.log" 2>&1 || {
  cat "$workdir/initdb.log" >&2
  exit 2
}
rm -f "$workdir/pwfile"

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

for attempt in 1 2 3 4 5; do
  port="$(free_port)"
  if as_owner "$bindir/pg_ctl" -D "$datadir" -l "$workdir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$workdir -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
      start >/dev/null 2>&1; then
    started=1
    break
  fi
  # A failed start may still have left a server behind.
  started=1
  as_owner "$bindir/pg_ctl" -D "$datadir" -m immediate -w stop >/dev/null 2>&1 || true
  started=0
done
if [ "$started" -ne 1 ]; then
  echo "with-test-store.sh: the test server did not start:" >&2
  cat "$workdir/server.log" >&2 || true
  exit 2
fi

export PGPASSWORD="$password"
export LOOPSENSE_PG_HOST=127.0.0.1
export LOOPSENSE_PG_PORT="$port"
export LOOPSENSE_PG_USER=postgres
export LOOPSENSE_PG_DBNAME=loopsense_test
export LOOPSENSE_PG_SOCKET="$workdir"

psql_quiet() {
  PGHOST=127.0.0.1 PGPORT="$port" PGUSER=postgres \
    /usr/bin/psql -X -q -v ON_ERROR_STOP=1 "$@" >/dev/null
}
psql_quiet -d postgres -c "CREATE DATABASE loopsense_test"
psql_quiet -d loopsense_test -f "$root/src/chronostore/schema.sql"
for f in "${sql_files[@]}"; do
  psql_quiet -d loopsense_test -f "$f"
done

set +e
"$@"
status=$?
set -e
exit "$status"

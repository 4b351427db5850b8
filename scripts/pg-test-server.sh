#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests and benchmarks.
#
#   eval "$(scripts/pg-test-server.sh start)"   # exports TAVRIN_TEST_POSTGRESQL
#   ...
#   scripts/pg-test-server.sh stop "$TAVRIN_PG_TEST_DIR"
#
# start makes a new cluster in a fresh temporary directory, starts it
# listening only on a Unix socket in that directory (no TCP port) and prints
# the shell lines that export:
#   TAVRIN_TEST_POSTGRESQL  a postgresql:// URI of the database "tavrin"
#                           (Unix socket, no password)
#   TAVRIN_PG_TEST_DIR      the directory, for stop
# Members of the role tavrin_password_users must give their password (the
# tests of password prompts and password files make such roles); every
# other role is trusted. stop shuts that server down and removes the directory. Run as root, the
# server runs as the unprivileged user "nobody".
#
# With TAVRIN_POSTGRESQL_URI set, start starts nothing: it exports that URI
# (an existing server's database on which the tests may CREATE SCHEMA) and
# stop does nothing.
set -euo pipefail

bindir() {
  local dir
  dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$dir" ] || { echo "pg-test-server: PostgreSQL server binaries not found" >&2; exit 1; }
  echo "$dir"
}

# Runs a command as the server's user.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

start() {
  if [ -n "${TAVRIN_POSTGRESQL_URI:-}" ]; then
    printf 'export TAVRIN_TEST_POSTGRESQL=%q\nexport TAVRIN_PG_TEST_DIR=\n' "$TAVRIN_POSTGRESQL_URI"
    return
  fi
  local bin dir
  bin=$(bindir)
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-pg-XXXXXX")
  chmod 755 "$dir"
  mkdir "$dir/data" "$dir/socket"
  [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir/data" "$dir/socket"
  {
    as_server "$bin/initdb" -D "$dir/data" -U tavrin --auth=trust -E UTF8 --locale=C.UTF-8 \
      --no-sync
    as_server sed -i '1i local all +tavrin_password_users scram-sha-256' "$dir/data/pg_hba.conf"
    as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/socket/server.log" -w -t 60 start \
      -o "-c listen_addresses='' -c unix_socket_directories='$dir/socket' -c fsync=off \
          -c max_connections=60 -c shared_buffers=64MB"
    as_server "$bin/createdb" -h "$dir/socket" -U tavrin tavrin
    as_server "$bin/psql" -h "$dir/socket" -U tavrin -d tavrin -q -v ON_ERROR_STOP=1 \
      -c "CREATE ROLE tavrin_password_users NOLOGIN"
  } >"$dir/setup.log" 2>&1 || {
    cat "$dir/setup.log" >&2
    stop "$dir"
    exit 1
  }
  local socket
  socket=$(printf '%s' "$dir/socket" | sed 's|/|%2F|g')
  printf 'export TAVRIN_TEST_POSTGRESQL=%q\nexport TAVRIN_PG_TEST_DIR=%q\n' \
    "postgresql://tavrin@$socket/tavrin" "$dir"
}

stop() {
  local dir=${1:-}
  [ -n "$dir" ] || return 0
  case "$dir" in */tavrin-pg-*) ;; *) echo "pg-test-server: not a test server: $dir" >&2; exit 1 ;; esac
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_server "$(bindir)/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:-}" ;;
  *) echo "usage: $0 start | stop DIR" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# A throwaway PostgreSQL server on loopback, for tests and load runs.
#   pg_cluster.sh start DIR     initdb into DIR (made, must not exist), start it on a
#                               free port; prints the connection URI
#   pg_cluster.sh stop DIR      stop it (DIR stays; remove it yourself)
# DESK_PG_PORT fixes the port (no other is tried); DESK_PG_PORT_RANGE=LOW-HIGH
# draws it from that range instead of 20000-59999.
# The binaries come from $DESK_PG_BIN_DIR or the newest /usr/lib/postgresql/N/bin.
# As root, PostgreSQL runs as the `postgres` system user, which owns DIR.
set -euo pipefail
cmd=${1:?usage: pg_cluster.sh start|stop DIR}
dir=${2:?usage: pg_cluster.sh start|stop DIR}
bin=${DESK_PG_BIN_DIR:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}
[ -x "$bin/pg_ctl" ] || { echo "pg_cluster.sh: no PostgreSQL server binaries installed" >&2; exit 3; }
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

case $cmd in
  start)
    mkdir "$dir"
    dir=$(cd "$dir" && pwd)
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    chmod 700 "$dir"
    as_pg "$bin/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --no-locale >"$dir/initdb.log"
    # A random high port; another try when it is taken.
    low=20000 high=59999
    if [ -n "${DESK_PG_PORT_RANGE:-}" ]; then
      low=${DESK_PG_PORT_RANGE%-*} high=${DESK_PG_PORT_RANGE#*-}
    fi
    tries="1 2 3 4 5"
    [ -n "${DESK_PG_PORT:-}" ] && tries=1
    for _ in $tries; do
      port=${DESK_PG_PORT:-$((low + RANDOM % (high - low + 1)))}
      if as_pg "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off" start >/dev/null; then
        echo "postgresql://postgres@127.0.0.1:$port/postgres"
        exit 0
      fi
    done
    echo "pg_cluster.sh: the server did not start; see $dir/server.log" >&2
    exit 1
    ;;
  stop)
    as_pg "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  *)
    echo "usage: pg_cluster.sh start|stop DIR" >&2
    exit 2
    ;;
esac

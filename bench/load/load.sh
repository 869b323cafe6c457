#!/usr/bin/env bash
# Load on the application server: many clients at once, each calling
# getCredCons for one day of a generated month and checking the row count,
# against one appserver on SQLite and one on PostgreSQL (a throwaway cluster
# on loopback), and 200 clients over one and over two servers on that
# PostgreSQL. Then the memory bound: clients that read their answers late,
# 50 and 200 of them, without a bound and with two values of
# --max-inflight-bytes; and after the histories of calls that once broke it.
# Then 300 clients against --max-connections 200.
#   usage: bench/load/load.sh BUILD_DIR [ROWS] [ROUNDS]   (defaults: 1000000 rows, 5 rounds)
# Everything runs on 127.0.0.1, each run is bounded by bench_load --deadline,
# and the script stops its servers and the cluster when it ends.
# DESK_LOAD_SKIP_PG=1 leaves PostgreSQL out; DESK_LOAD_TLS_ONLY=1 runs only
# the comparison of plain TCP and TLS (workstation certificates).
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../common.sh"
build=$(cd "${1:?usage: load.sh BUILD_DIR [ROWS] [ROUNDS]}" && pwd)
rows=${2:-1000000}
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin
for p in appserver bench_load; do
  [ -x "$bin/$p" ] || { echo "load.sh: $bin/$p missing (build the appserver and bench_load targets)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "load.sh: the sqlite3 CLI is missing" >&2; exit 1; }

day=2008-03-05
week_days=7
deadline=300
work=$(mktemp -d "${TMPDIR:-/tmp}/desk-load.XXXXXX")
chmod 755 "$work"  # the cluster's folder inside belongs to the postgres user when run as root
pids=()
ports=()
pg=
stop_servers() {
  local pid code
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    code=0
    wait "$pid" || code=$?
    [ "$code" -eq 0 ] || echo "load.sh: appserver exited $code" >&2
  done
  pids=()
  ports=()
}
cleanup() {
  stop_servers
  if [ -n "$pg" ]; then "$here/../../testing/pg_cluster.sh" stop "$work/pg" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# start_server URI [OPTIONS...]: one more server, its pid and port added to
# $pids and $ports. Every client runs on this machine: the per-client limit
# is lifted. DESK_BENCH_SERVER_ARGS: more options for every server.
start_server() {
  local uri=$1
  shift
  rm -f "$work/port"
  # shellcheck disable=SC2086 # split at blanks
  "$bin/appserver" --database "$uri" --listen 127.0.0.1:0 --port-file "$work/port" \
    --max-connections-per-client 100000 "$@" ${DESK_BENCH_SERVER_ARGS:-} 2>>"$work/server.log" &
  pids+=($!)
  for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "load.sh: appserver did not start:" >&2; tail "$work/server.log" >&2; exit 1; }
  ports+=("$(cat "$work/port")")
}

# run LABEL CLIENTS EXPECT DAYS HOLD_MS [BENCH_LOAD OPTIONS...]: one
# bench_load against the servers started; prints one line.
run() {
  local label=$1 clients=$2 expect=$3 days=$4 hold=$5
  shift 5
  local out=$work/run.out servers pidlist
  servers=$(printf '127.0.0.1:%s,' "${ports[@]}")
  pidlist=$(printf '%s,' "${pids[@]}")
  "$bin/bench_load" --servers "${servers%,}" --day "$day" --days "$days" --expect "$expect" --clients "$clients" \
    --rounds "$rounds" --hold-ms "$hold" --deadline "$deadline" --server-pid "${pidlist%,}" "$@" >"$out" || true
  get() { awk -v k="$1" '$1 == k { print $2 }' "$out"; }
  printf '%-34s %7s %9s %8s %8s %8s %7s %5s %9s %9s\n' "$label" "$clients" "$(get calls_ok)" "$(get calls_per_s)" \
    "$(get p50_ms)" "$(get p99_ms)" "$(get refused)" "$(get errors)/$(get hung)" "$(get server_peak_rss_mb)" \
    "$(get server_peak_anon_mb)"
  if [ "${#pids[@]}" -gt 1 ]; then grep -E '^(server [0-9]|clients_on)' "$out" | sed 's/^/    /'; fi
  grep '^seen' "$out" | sed 's/^/    /' || true
  [ "$(get left_unread)" = 0 ] || echo "    $(get left_unread) calls left unread"
}
header() {
  printf '\n%-34s %7s %9s %8s %8s %8s %7s %5s %9s %9s\n' "$1" clients calls_ok calls/s p50_ms p99_ms refused err/hung \
    peak_MB anon_MB
}

db=$work/month.sqlite
"$bin/appserver" --generate "sqlite:$db" --rows "$rows" --month 2008-03 2>/dev/null
range() { sqlite3 "$db" "SELECT count(*) FROM MOVEXTCONS WHERE DTMOVEXTCONS >= date('$day') AND DTMOVEXTCONS < date('$day', '+$1 days')"; }
one_day=$(range 1)
week=$(range "$week_days")
month=$(sqlite3 "$db" "SELECT count(*) FROM MOVEXTCONS")
echo "month of $rows movements ($month); $day holds $one_day, $week_days days from it $week; $rounds rounds per client"

# The same clients over TLS, each with a workstation certificate, beside
# plain TCP: one day each, and 20 clients reading a month.
header "plain TCP and TLS (sqlite)"
bench_make_tls "$work" "$bin"
tls_env=$DESK_BENCH_TLS
unset DESK_BENCH_TLS
for link in plain tls; do
  for clients in 50 200; do
    if [ "$link" = tls ]; then
      export DESK_BENCH_TLS=$tls_env
      start_server "sqlite:$db" "${bench_tls_args[@]}"
    else
      start_server "sqlite:$db"
    fi
    run "$link, one day" "$clients" "$one_day" 1 0
    stop_servers
  done
  if [ "$link" = tls ]; then start_server "sqlite:$db" "${bench_tls_args[@]}"; else start_server "sqlite:$db"; fi
  saved_rounds=$rounds
  rounds=1
  run "$link, 20 read a month" 20 "$month" 31 0 --day 2008-03-01
  rounds=$saved_rounds
  stop_servers
  unset DESK_BENCH_TLS
done
[ "${DESK_LOAD_TLS_ONLY:-0}" = 1 ] && exit 0

header "one day each"
for clients in 50 200; do
  start_server "sqlite:$db"
  run "sqlite" "$clients" "$one_day" 1 0
  stop_servers
done
if [ "${DESK_LOAD_SKIP_PG:-0}" != 1 ]; then
  uri=$("$here/../../testing/pg_cluster.sh" start "$work/pg")
  pg=1
  "$bin/appserver" --generate "$uri" --rows "$rows" --month 2008-03 2>/dev/null
  for clients in 50 200; do
    start_server "$uri"
    run "postgresql" "$clients" "$one_day" 1 0
    stop_servers
  done
  # A client list of servers over one database: 200 clients spread over one
  # and over two appserver processes, each client starting at a random one.
  header "200 clients, one or two servers (postgresql)"
  for n in 1 2; do
    for _ in $(seq "$n"); do start_server "$uri"; done
    run "postgresql, $n server(s)" 200 "$one_day" 1 0
    stop_servers
  done
fi

# Each client waits 2 s once the first bytes of its $week_days-day answer are
# in before it reads on: the server keeps what the socket buffers cannot
# hold. These clients compare the answer with a reference one (checked by its
# row count) rather than decode it. A fresh server for every run, so its peak
# is that run's.
header "late readers (sqlite, 1 round)"
saved_rounds=$rounds
rounds=1
for limit in 1099511627776 default 134217728; do
  for clients in 50 200; do
    case $limit in
      default) start_server "sqlite:$db"; name="bound 256 MiB (the default)" ;;
      1099511627776) start_server "sqlite:$db" --max-inflight-bytes "$limit"; name="no bound (1 TiB)" ;;
      *) start_server "sqlite:$db" --max-inflight-bytes "$limit"; name="bound $((limit >> 20)) MiB" ;;
    esac
    run "$name" "$clients" "$week" "$week_days" 2000
    stop_servers
  done
done

# The bound against the histories that once broke it, next to a fresh
# server: one-day calls, then clients that each read a month; calls with bad
# arguments, then clients that never read their month (dropped after the
# idle time). The anonymous memory is the answers'.
header "after a history (sqlite, 256 MiB)"
for history in none day bad; do
  start_server "sqlite:$db"
  opts=(--history 200 --history-kind "$history")
  [ "$history" = none ] && opts=()
  run "$history history, 20 read a month" 20 "$month" 31 0 --day 2008-03-01 "${opts[@]}"
  stop_servers
done
for history in none bad; do
  start_server "sqlite:$db" --idle-timeout 10
  opts=(--history 200 --history-kind "$history")
  [ "$history" = none ] && opts=()
  run "$history history, 6 never read" 6 "$month" 31 15000 --day 2008-03-01 --never-read "${opts[@]}"
  stop_servers
done
rounds=$saved_rounds

header "--max-connections 200"
start_server "sqlite:$db" --max-connections 200
run "sqlite" 300 "$one_day" 1 0
stop_servers

#!/usr/bin/env bash
# Load on the application server: many clients at once, each calling
# getCredCons for one day of a generated month and checking the row count,
# against one appserver on SQLite and one on PostgreSQL (a throwaway cluster
# on loopback). Then the memory bound: clients that read their answers late,
# 50 and 200 of them, without a bound and with two values of
# --max-inflight-bytes. Then 300 clients against --max-connections 200.
#   usage: bench/load/load.sh BUILD_DIR [ROWS] [ROUNDS]   (defaults: 1000000 rows, 5 rounds)
# Everything runs on 127.0.0.1, each run is bounded by bench_load --deadline,
# and the script stops its servers and the cluster when it ends.
# DESK_LOAD_SKIP_PG=1 leaves PostgreSQL out.
set -euo pipefail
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
. "$here/../common.sh"
trap 'bench_cleanup; rm -rf "$work"' EXIT

# start_server URI [OPTIONS...]: one appserver at a time (bench_stop_server stops it).
start_server() { bench_start_server "$bin" "$1" "$work/server.log" "${@:2}"; }

# run LABEL CLIENTS EXPECT DAYS HOLD_MS: one bench_load against the server; prints one line.
run() {
  local label=$1 clients=$2 expect=$3 days=$4 hold=$5
  local out=$work/run.out
  "$bin/bench_load" --port "$bench_port" --day "$day" --days "$days" --expect "$expect" --clients "$clients" \
    --rounds "$rounds" --hold-ms "$hold" --deadline "$deadline" --server-pid "$bench_server" >"$out" || true
  get() { awk -v k="$1" '$1 == k { print $2 }' "$out"; }
  printf '%-30s %7s %9s %8s %8s %8s %7s %5s %9s %9s\n' "$label" "$clients" "$(get calls_ok)" "$(get calls_per_s)" \
    "$(get p50_ms)" "$(get p99_ms)" "$(get refused)" "$(get errors)/$(get hung)" "$(get server_peak_rss_mb)" \
    "$(get server_peak_anon_mb)"
  grep '^seen' "$out" | sed 's/^/    /' || true
}
header() {
  printf '\n%-30s %7s %9s %8s %8s %8s %7s %5s %9s %9s\n' "$1" clients calls_ok calls/s p50_ms p99_ms refused err/hung \
    peak_MB anon_MB
}

db=$work/month.sqlite
"$bin/appserver" --generate "sqlite:$db" --rows "$rows" --month 2008-03 2>/dev/null
range() { sqlite3 "$db" "SELECT count(*) FROM MOVEXTCONS WHERE DTMOVEXTCONS >= date('$day') AND DTMOVEXTCONS < date('$day', '+$1 days')"; }
one_day=$(range 1)
week=$(range "$week_days")
echo "month of $rows movements; $day holds $one_day, $week_days days from it $week; $rounds rounds per client"

header "one day each"
for clients in 50 200; do
  start_server "sqlite:$db"
  run "sqlite" "$clients" "$one_day" 1 0
  bench_stop_server
done
if [ "${DESK_LOAD_SKIP_PG:-0}" != 1 ]; then
  bench_pg_start "$work/pg"
  uri=$bench_pg_uri
  "$bin/appserver" --generate "$uri" --rows "$rows" --month 2008-03 2>/dev/null
  for clients in 50 200; do
    start_server "$uri"
    run "postgresql" "$clients" "$one_day" 1 0
    bench_stop_server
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
    bench_stop_server
  done
done
rounds=$saved_rounds

header "--max-connections 200"
start_server "sqlite:$db" --max-connections 200
run "sqlite" 300 "$one_day" 1 0
bench_stop_server

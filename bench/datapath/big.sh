#!/usr/bin/env bash
# A large month (24,000,000 movements by default, March 2008) exported by
# hostcli with the answer in frames, on SQLite and on PostgreSQL: the time
# (press to last file closed), the client's peak (GNU time) against the
# bytes it wrote, and the server's peak (VmHWM) against its memory bound for
# answers (--max-inflight-bytes) plus 64 MB, the room the server's own
# workings (connections, caches, compressors, names) have beside it.
#   usage: bench/datapath/big.sh [BUILD_DIR] [ROWS] [RUNS]   (defaults: build, 24000000, 1)
# The databases are made once with `appserver --generate` and kept in
# DESK_BIG_WORK (default ${TMPDIR:-/tmp}/desk_big): a SQLite file and a
# PostgreSQL cluster's folder (a throwaway server on loopback, started for
# the run from the folder kept). Each back end gets a server of its own,
# one export to warm it, then RUNS exports; its peak is taken after them.
# Environment: DESK_BIG_SERVER (another appserver binary, to compare two
# builds), DESK_BIG_INFLIGHT (--max-inflight-bytes, default 268435456),
# DESK_BIG_SKIP_PG=1, DESK_BIG_SKIP_SQLITE=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
build=$(cd "${1:-$bench_top/build}" && pwd)
rows=${2:-24000000}
runs=${3:-1}
bin=$build/bin
server_bin=${DESK_BIG_SERVER:-$bin/appserver}
inflight=${DESK_BIG_INFLIGHT:-268435456}
work=${DESK_BIG_WORK:-${TMPDIR:-/tmp}/desk_big}
for p in "$server_bin" "$bin/appserver" "$bin/hostcli"; do
  [ -x "$p" ] || { echo "big.sh: $p missing (build the project first)" >&2; exit 1; }
done
mkdir -p "$work"
log=$work/server.log
: >"$log"

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
pg_kept=   # a kept cluster started for this run
cleanup() {
  bench_cleanup
  [ -z "$pg_kept" ] || as_pg "$pg_bin/pg_ctl" -D "$pg_kept/data" -m fast -w stop >/dev/null || true
}
trap cleanup EXIT

mb() { LC_ALL=C awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }
ratio() { LC_ALL=C awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { LC_ALL=C sort -g | LC_ALL=C awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# export_once: one hostcli export of March 2008 into an empty folder; prints
# its wall seconds and peak resident KB.
export_once() {
  rm -rf "$DESK_DRIVE_C"
  mkdir -p "$DESK_DRIVE_C"
  local start
  start=$(date +%s.%N)
  if ! /usr/bin/time -f '%M' -o "$work/time.out" "$bin/hostcli" --module PKG_ZMT07720 \
    --set depDataIni=01/03/2008 --set depDataFin=31/03/2008 --press sbtConfirma --yes --quiet \
    2>"$work/hostcli.err"; then
    echo "big.sh: hostcli failed:" >&2
    cat "$work/hostcli.err" >&2
    return 1
  fi
  echo "$(bench_seconds_since "$start") $(cat "$work/time.out")"
}

printf '%s, %s processors, load %s; %s movements, --max-inflight-bytes %s, %s run(s)\n' "$(date '+%F %T')" \
  "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" "$rows" "$inflight" "$runs"
printf '%-12s %8s %9s %9s %6s %9s %9s %6s\n' "back end" this_s written_MB client_MB x_wr server_MB bound_MB x_bnd

# row LABEL URI: a server on URI, the exports, the figures.
row() {
  local label=$1 uri=$2
  server_args=(--max-inflight-bytes "$inflight")
  bench_start_server "$(dirname "$server_bin")" "$uri" "$log" "${server_args[@]}"
  bench_client_env "$work" "$bench_port"
  export_once >/dev/null  # the database's pages and the server warmed
  local times=() peak=0 run t p
  for _ in $(seq "$runs"); do
    run=$(export_once)
    read -r t p <<<"$run"
    times+=("$t")
    [ "$p" -gt "$peak" ] && peak=$p
  done
  local server_kb bytes bound
  server_kb=$(bench_peak_kb "$bench_server")
  bench_stop_server
  bytes=$(cat "$(bench_credit_folder)"/* | wc -c)
  rm -rf "$DESK_DRIVE_C"  # gigabytes of files, checked elsewhere
  bound=$((inflight + 64 * 1048576))
  printf '%-12s %8s %9s %9s %6s %9s %9s %6s\n' "$label" "$(printf '%s\n' "${times[@]}" | median)" \
    "$(mb "$bytes")" "$(mb $((peak * 1024)))" "$(ratio $((peak * 1024)) "$bytes")" \
    "$(mb $((server_kb * 1024)))" "$(mb "$bound")" "$(ratio $((server_kb * 1024)) "$bound")"
}

if [ "${DESK_BIG_SKIP_SQLITE:-0}" != 1 ]; then
  db=$work/generated_$rows.sqlite
  [ -f "$db" ] || "$bin/appserver" --generate "sqlite:$db" --rows "$rows" --month 2008-03 2>/dev/null
  row sqlite "sqlite:$db"
fi

if [ "${DESK_BIG_SKIP_PG:-0}" != 1 ]; then
  [ -x "$pg_bin/pg_ctl" ] || { echo "big.sh: no PostgreSQL server binaries installed" >&2; exit 1; }
  cluster=$work/pg_$rows
  if [ -f "$cluster/loaded" ]; then
    # The cluster kept from a run before, started again on a random high
    # port; another try when it is taken.
    for _ in 1 2 3 4 5; do
      port=$((20000 + RANDOM % 40000))
      if as_pg "$pg_bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
        -o "-p $port -k $cluster -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off" \
        start >/dev/null; then
        pg_kept=$cluster
        break
      fi
    done
    [ -n "$pg_kept" ] || { echo "big.sh: the kept cluster did not start; see $cluster/server.log" >&2; exit 1; }
    uri="postgresql://postgres@127.0.0.1:$port/postgres"
  else
    rm -rf "$cluster"
    bench_pg_start "$cluster"
    uri=$bench_pg_uri
    "$bin/appserver" --generate "$uri" --rows "$rows" --month 2008-03 2>/dev/null
    touch "$cluster/loaded"
  fi
  row postgresql "$uri"
fi

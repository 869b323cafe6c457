#!/usr/bin/env bash
# What one getCredCons costs the server, on SQLite and (when its binaries are
# installed) on a throwaway PostgreSQL cluster:
#   - the widest period, 01/01/0001 to 31/12/9999, on a database of 5
#     movements: the call's time and the server's memory;
#   - RUNS month calls on a database of ROWS movements, one after another:
#     the server's resident size at start, after each call and at the end.
#   usage: bench/net/calls.sh BUILD_DIR [ROWS] [RUNS]     (defaults: 1000000 rows, 20 runs)
set -euo pipefail
build=$(cd "${1:?usage: calls.sh BUILD_DIR [ROWS] [RUNS]}" && pwd)
rows=${2:-1000000}
runs=${3:-20}
bin=$build/bin
here=$(cd "$(dirname "$0")" && pwd)
for p in appserver bench_month_client; do
  [ -x "$bin/$p" ] || { echo "calls.sh: $bin/$p missing (build the appserver and bench_month_client targets)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/desk-calls.XXXXXX")
. "$here/../common.sh"
trap 'bench_cleanup; rm -rf "$work"' EXIT

mb() { awk -v k="$1" '$1 == k":" { printf "%.0f", $2 / 1024 }' "/proc/$bench_server/status"; }
start_server() { bench_start_server "$bin" "$1" "$work/server.log"; }  # URI
call() {  # FROM TO: prints the call's seconds
  "$bin/bench_month_client" --port "$bench_port" --from "$1" --to "$2" | awk '$1 == "call_s" { print $2 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {  # NAME URI_OF_SMALL URI_OF_BIG
  local name=$1
  "$bin/appserver" --generate "$2" --rows 5 2>/dev/null
  start_server "$2"
  local t
  t=$(call 0001-01-01 9999-12-31)
  printf '%-10s widest period, 5 movements: %s s; server resident %s MB, peak %s MB\n' "$name" "$t" "$(mb VmRSS)" "$(mb VmHWM)"
  bench_stop_server

  "$bin/appserver" --generate "$3" --rows "$rows" 2>/dev/null
  start_server "$3"
  local first after times=()
  first=$(mb VmRSS)
  printf '%-10s %d month calls, %d movements: resident' "$name" "$runs" "$rows"
  for _ in $(seq "$runs"); do
    times+=("$(call 2008-03-01 2008-03-31)")
    after=$(mb VmRSS)
    printf ' %s' "$after"
  done
  printf ' MB\n'
  printf '%-10s   start %s MB, end %s MB (%+d MB), peak %s MB; month call median %s s, one day %s s\n' "$name" \
    "$first" "$after" "$((after - first))" "$(mb VmHWM)" "$(printf '%s\n' "${times[@]}" | median)" \
    "$(for _ in 1 2 3 4 5; do call 2008-03-05 2008-03-05; done | median)"
  bench_stop_server
}

measure sqlite "sqlite:$work/small.sqlite" "sqlite:$work/big.sqlite"
if bench_pg_start "$work/pg" 2>/dev/null; then
  uri=$bench_pg_uri
  base=${uri%/postgres}
  psql -X -q -d "$uri" -c "CREATE DATABASE small" -c "CREATE DATABASE big" >/dev/null
  measure postgresql "$base/small" "$base/big"
else
  echo "postgresql: no server binaries installed, skipped"
fi

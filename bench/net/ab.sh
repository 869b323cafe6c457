#!/usr/bin/env bash
# Two or more appserver builds side by side on one database: each serves on
# its own port, and the month calls alternate between them round after
# round, so a load that comes and goes on a shared machine falls on all of
# them alike. Per build: the median (and least) of the server's own time
# per call (its log's "in N ms") and of the CPU its threads spent on the
# call (/proc/PID/task/*/schedstat), the first call of each left out (it
# reads the catalog).
#   usage: bench/net/ab.sh DATABASE_URI ROUNDS APPSERVER APPSERVER...
# e.g. bench/net/ab.sh sqlite:/tmp/month.sqlite 15 /tmp/old/build/bin/appserver build/bin/appserver
# (appserver --generate makes the database). The client is this tree's
# bench_month_client (build/bin, or $DESK_BENCH_CLIENT).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
uri=${1:?usage: ab.sh DATABASE_URI ROUNDS APPSERVER APPSERVER...}
rounds=${2:?usage: ab.sh DATABASE_URI ROUNDS APPSERVER APPSERVER...}
shift 2
[ $# -ge 1 ] || { echo "ab.sh: name the appserver builds" >&2; exit 2; }
client=${DESK_BENCH_CLIENT:-$bench_top/build/bin/bench_month_client}
[ -x "$client" ] || { echo "ab.sh: $client missing (build bench_month_client)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/desk-ab.XXXXXX")
pids=()
ports=()
stop_all() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT

for k in $(seq 0 $(($# - 1))); do
  bin=${*:$((k + 1)):1}
  "$bin" --database "$uri" --listen 127.0.0.1:0 --port-file "$work/port$k" 2>"$work/log$k" &
  pids+=($!)
  for _ in $(seq 300); do [ -s "$work/port$k" ] && break; sleep 0.1; done
  [ -s "$work/port$k" ] || { echo "ab.sh: $bin did not start:" >&2; tail "$work/log$k" >&2; exit 1; }
  ports+=("$(cat "$work/port$k")")
done

# cpu_ms PID: the CPU time of all its threads so far, in ms.
cpu_ms() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s / 1000000 }'; }

for _ in $(seq "$rounds"); do
  for k in "${!pids[@]}"; do
    before=$(cpu_ms "${pids[$k]}")
    "$client" --port "${ports[$k]}" --from 2008-03-01 --to 2008-03-31 >/dev/null
    echo $(($(cpu_ms "${pids[$k]}") - before)) >>"$work/cpu$k"
  done
done

# median_min: "median (least N)" of the numbers on standard input.
median_min() { sort -n | awk '{ v[NR] = $1 } END { printf "%s (least %s, n=%d)", v[int((NR + 1) / 2)], v[1], NR }'; }
for k in "${!pids[@]}"; do
  ms=$(grep -o 'in [0-9]* ms' "$work/log$k" | awk 'NR > 1 { print $2 }' | median_min)
  cpu=$(awk 'NR > 1' "$work/cpu$k" | median_min)
  printf '%s\n  server ms per month call %s; CPU ms per call %s\n' "${*:$((k + 1)):1}" "$ms" "$cpu"
done

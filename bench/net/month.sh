#!/usr/bin/env bash
# A month of movements end to end: appserver --generate makes the database,
# appserver serves it, bench_month_client calls getCredCons for the whole
# month and decodes the answer into a TClientDataSet. Side by side, the
# sqlite3 CLI printing the same join's raw columns into a file.
#   usage: bench/net/month.sh BUILD_DIR [ROWS] [RUNS]     (defaults: 1000000 rows, 3 runs)
# Prints each run's figures, the peak memory of client and server, and how
# many times faster than the CLI the best run was.
set -euo pipefail
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
build=$(cd "${1:?usage: month.sh BUILD_DIR [ROWS] [RUNS]}" && pwd)
rows=${2:-1000000}
runs=${3:-3}
bin=$build/bin
for p in appserver bench_month_client; do
  [ -x "$bin/$p" ] || { echo "month.sh: $bin/$p missing (build the appserver and bench_month_client targets)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "month.sh: the sqlite3 CLI is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/desk-month.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

db=$work/month.sqlite
start=$(date +%s.%N)
"$bin/appserver" --generate "sqlite:$db" --rows "$rows" --month 2008-03 2>/dev/null
printf 'generate        %d rows in %s s (%s)\n' "$rows" "$(since "$start")" "$(du -h "$db" | cut -f1)"

# The server's peak memory is read from /proc before it is stopped.
"$bin/appserver" --database "sqlite:$db" --listen 127.0.0.1:0 \
  --port-file "$work/port" 2>"$work/server.log" &
server=$!
for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "month.sh: appserver did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
port=$(cat "$work/port")

best=
for i in $(seq "$runs"); do
  /usr/bin/time -v -o "$work/client.time" "$bin/bench_month_client" --port "$port" \
    --from 2008-03-01 --to 2008-03-31 >"$work/client.out"
  get() { awk -v k="$1" '$1 == k { print $2 }' "$work/client.out"; }
  rss=$(awk -F': ' '/Maximum resident/ { printf "%.0f", $2 / 1024 }' "$work/client.time")
  printf 'run %d           %s rows, %s MB packet: call %s s, decode %s s (%s rows/s), end to end %s s, client peak %s MB\n' \
    "$i" "$(get rows)" "$(( $(get packet_bytes) / 1000000 ))" "$(get call_s)" "$(get decode_s)" \
    "$(get decode_rows_per_s)" "$(get end_to_end_s)" "$rss"
  e2e=$(get end_to_end_s)
  if [ -z "$best" ] || awk -v a="$e2e" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$e2e; fi
done

printf 'server peak     %s MB\n' "$(awk '/VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$server/status")"
kill -TERM "$server"
wait "$server" || true
server=

join="SELECT m.CDCLIENTE, c.NMFANTCLIE, m.CDCONSUMIDOR, s.CDIDCONSUMID, s.NMCONSUMIDOR, m.CDFAMILISALD,
  f.NMFAMILISALD, m.DTMOVEXTCONS, m.IDTPMOVEXT, m.VRMOVEXTCONS FROM MOVEXTCONS m
  LEFT JOIN CLIENTE c ON c.CDCLIENTE = m.CDCLIENTE
  LEFT JOIN CONSUMIDOR s ON s.CDCLIENTE = m.CDCLIENTE AND s.CDCONSUMIDOR = m.CDCONSUMIDOR
  LEFT JOIN FAMILISALD f ON f.CDFAMILISALD = m.CDFAMILISALD
  WHERE m.DTMOVEXTCONS >= '2008-03-01' AND m.DTMOVEXTCONS < '2008-04-01' ORDER BY m.DTMOVEXTCONS"
start=$(date +%s.%N)
sqlite3 "$db" "$join" >"$work/cli.txt"
cli=$(since "$start")
printf 'sqlite3 CLI     %s lines in %s s\n' "$(wc -l <"$work/cli.txt")" "$cli"
printf 'best run        %s s end to end: %sx faster than the CLI\n' "$best" \
  "$(awk -v a="$cli" -v b="$best" 'BEGIN { printf "%.1f", a / b }')"

#!/usr/bin/env bash
# A month of movements end to end: appserver --generate makes the database,
# appserver serves it, bench_month_client calls getCredCons for the whole
# month and decodes the answer into a TClientDataSet. Side by side, the
# sqlite3 CLI printing the same join's raw columns into a file.
#   usage: bench/net/month.sh BUILD_DIR [ROWS] [RUNS]     (defaults: 1000000 rows, 3 runs)
# Prints each run's figures, the peak memory of client and server, and how
# many times faster than the CLI the best run was. Then the same runs over TLS
# (a workstation certificate, the server's checked against its CA), and the
# median end to end of each link. DESK_BENCH_FRAMES=true: every call asks
# for the answer in frames (by default in one message).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
build=$(cd "${1:?usage: month.sh BUILD_DIR [ROWS] [RUNS]}" && pwd)
rows=${2:-1000000}
runs=${3:-3}
bin=$build/bin
for p in appserver bench_month_client; do
  [ -x "$bin/$p" ] || { echo "month.sh: $bin/$p missing (build the appserver and bench_month_client targets)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "month.sh: the sqlite3 CLI is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/desk-month.XXXXXX")
trap 'bench_cleanup; rm -rf "$work"' EXIT

db=$work/month.sqlite
start=$(date +%s.%N)
"$bin/appserver" --generate "sqlite:$db" --rows "$rows" --month 2008-03 2>/dev/null
printf 'generate        %d rows in %s s (%s)\n' "$rows" "$(bench_seconds_since "$start")" "$(du -h "$db" | cut -f1)"

# month_runs LABEL: RUNS calls against the running server; the median end to
# end into $median. The server's peak memory is read from /proc before it is stopped.
month_runs() {
  local label=$1 i e2e all=()
  for i in $(seq "$runs"); do
    /usr/bin/time -v -o "$work/client.time" "$bin/bench_month_client" --port "$bench_port" \
      --from 2008-03-01 --to 2008-03-31 >"$work/client.out"
    get() { awk -v k="$1" '$1 == k { print $2 }' "$work/client.out"; }
    rss=$(awk -F': ' '/Maximum resident/ { printf "%.0f", $2 / 1024 }' "$work/client.time")
    printf '%-5s run %d     %s rows, %s MB packet: open %s s, call %s s, decode %s s (%s rows/s), end to end %s s, client peak %s MB\n' \
      "$label" "$i" "$(get rows)" "$(( $(get packet_bytes) / 1000000 ))" "$(get open_s)" "$(get call_s)" "$(get decode_s)" \
      "$(get decode_rows_per_s)" "$(get end_to_end_s)" "$rss"
    e2e=$(get end_to_end_s)
    all+=("$e2e")
    if [ -z "$best" ] || awk -v a="$e2e" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$e2e; fi
  done
  median=$(printf '%s\n' "${all[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  printf '%-5s server peak %s MB, median end to end %s s\n' "$label" "$(( $(bench_peak_kb "$bench_server") / 1024 ))" "$median"
}

best=
bench_start_server "$bin" "sqlite:$db" "$work/server.log"
month_runs plain
plain_median=$median
bench_stop_server

bench_make_tls "$work" "$bin"
bench_start_server "$bin" "sqlite:$db" "$work/server.log" "${bench_tls_args[@]}"
saved_best=$best
month_runs tls
tls_median=$median
best=$saved_best
bench_stop_server
unset DESK_BENCH_TLS
printf 'TLS beside plain: median %s s against %s s (%sx)\n' "$tls_median" "$plain_median" \
  "$(awk -v a="$tls_median" -v b="$plain_median" 'BEGIN { printf "%.2f", a / b }')"

join="SELECT m.CDCLIENTE, c.NMFANTCLIE, m.CDCONSUMIDOR, s.CDIDCONSUMID, s.NMCONSUMIDOR, m.CDFAMILISALD,
  f.NMFAMILISALD, m.DTMOVEXTCONS, m.IDTPMOVEXT, m.VRMOVEXTCONS FROM MOVEXTCONS m
  LEFT JOIN CLIENTE c ON c.CDCLIENTE = m.CDCLIENTE
  LEFT JOIN CONSUMIDOR s ON s.CDCLIENTE = m.CDCLIENTE AND s.CDCONSUMIDOR = m.CDCONSUMIDOR
  LEFT JOIN FAMILISALD f ON f.CDFAMILISALD = m.CDFAMILISALD
  WHERE m.DTMOVEXTCONS >= '2008-03-01' AND m.DTMOVEXTCONS < '2008-04-01' ORDER BY m.DTMOVEXTCONS"
start=$(date +%s.%N)
sqlite3 "$db" "$join" >"$work/cli.txt"
cli=$(bench_seconds_since "$start")
printf 'sqlite3 CLI     %s lines in %s s\n' "$(wc -l <"$work/cli.txt")" "$cli"
printf 'best run        %s s end to end: %sx faster than the CLI\n' "$best" \
  "$(awk -v a="$cli" -v b="$best" 'BEGIN { printf "%.1f", a / b }')"

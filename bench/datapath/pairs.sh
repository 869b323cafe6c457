#!/usr/bin/env bash
# The export of a month against the floor, in pairs. The floor
# (shared/anchors/floor_writer.cpp) formats and writes the same daily files
# from arrays in memory; this project is hostcli pressing Confirmar against a
# running appserver, timed from the press to the last file closed (the whole
# hostcli run less one whose first question is answered No). Runs go floor,
# project, floor, project, ..., and each pair gives one ratio.
#   usage: bench/datapath/pairs.sh [BUILD_DIR] [ROWS] [PAIRS]   (defaults: build, 1000000, 5)
# Rows of the table:
#   - SQLite, the branch-shaped database of shared/anchors/gen_db.py (typed
#     columns, REAL amounts, an index on the date alone);
#   - SQLite, the database `appserver --generate` makes (its covering index);
#   - PostgreSQL (a throwaway cluster on loopback), holding the gen_db.py data;
#   - a month of 4 x ROWS movements in the gen_db.py shape, for linearity;
#   - the peers that are on the machine: the sqlite3 CLI pipeline
#     (shared/anchors/sqlite_daily.sh) and psql \copy + awk, each paired with
#     the floor the same way.
# Memory: the client's peak (GNU time) against the bytes written, the
# server's peak (VmHWM) against the answer's packet. The project's files are
# checked against the floor's line for line (the same files, the same lines
# in each; rows of the same second may come in either order).
# Environment: DESK_PAIRS_WORK (default ${TMPDIR:-/tmp}/desk_pairs, where the
# databases stay between runs), DESK_PAIRS_BIG (rows of the linearity month,
# default 4 x ROWS, 0 leaves it out), DESK_PAIRS_SKIP_PG=1, DESK_ANCHORS (the
# folder of the anchors, default ../shared/anchors beside the repository),
# DESK_PAIRS_OVERWRITE=1 (every run replaces the files of the run before it
# instead of writing into an empty folder: slower for both on ext4).
# DESK_PAIRS_DEFAULT_ROWS=0 leaves out the rows above, for the ones below alone.
# Rows left out unless asked for (the default run stays as it is):
#   DESK_PAIRS_LIMIT=1: the project against shared/anchors/limit_direct.cpp
#     (one process reading the database on every processor, formatting and
#     writing the files; built with g++ -O2 -lsqlite3) on the same gen_db.py
#     database, in pairs as against the floor;
#   DESK_PAIRS_CLIENTS=N (twenty: N=20): N hostcli exporting N different
#     months at once against one appserver, in months per second, beside one
#     month alone; the months are the gen_db.py month copied into March of N
#     years, DESK_PAIRS_CLIENT_ROWS movements each (default ROWS); with
#     DESK_PAIRS_CLIENTS_PG=1 the same again on PostgreSQL (the months loaded
#     into a throwaway cluster: some minutes for twenty).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
build=$(cd "${1:-$bench_top/build}" && pwd)
rows=${2:-1000000}
pairs=${3:-5}
big=${DESK_PAIRS_BIG:-$((4 * rows))}
bin=$build/bin
anchors=${DESK_ANCHORS:-$bench_top/../shared/anchors}
work=${DESK_PAIRS_WORK:-${TMPDIR:-/tmp}/desk_pairs}
for p in appserver hostcli bench_month_client; do
  [ -x "$bin/$p" ] || { echo "pairs.sh: $bin/$p missing (build the project first)" >&2; exit 1; }
done
for f in floor_writer.cpp gen_db.py sqlite_daily.sh; do
  [ -f "$anchors/$f" ] || { echo "pairs.sh: $anchors/$f missing (set DESK_ANCHORS)" >&2; exit 1; }
done
mkdir -p "$work"
trap bench_cleanup EXIT
log=$work/server.log
: >"$log"

# ---- the floor and the data ----------------------------------------------------

floor=$work/floor_writer
if [ ! -x "$floor" ] || [ "$anchors/floor_writer.cpp" -nt "$floor" ]; then
  g++ -O2 -std=c++17 -o "$floor" "$anchors/floor_writer.cpp"
fi
# gen_db N: the gen_db.py files of N movements (made once); prints their base path.
gen_db() {
  local base=$work/credito_$1
  [ -f "$base.db" ] || python3 "$anchors/gen_db.py" "$1" --out "$work" 2>/dev/null
  echo "$base"
}
# generated N: the database appserver --generate makes with N movements (made once).
generated() {
  local db=$work/generated_$1.sqlite
  [ -f "$db" ] || "$bin/appserver" --generate "sqlite:$db" --rows "$1" --month 2008-03 2>/dev/null
  echo "$db"
}

# pg_holding DB: a throwaway PostgreSQL cluster (bench_pg_uri) with the
# tables as appserver --generate makes them, holding the rows of the SQLite
# file DB; pg_done stops it and removes it.
pg_holding() {
  pg_dir=$(mktemp -d "$work/pg.XXXXXX")
  bench_pg_start "$pg_dir/cluster"
  "$bin/appserver" --generate "$bench_pg_uri" --rows 1 --month 2008-03 2>/dev/null
  psql -X -q "$bench_pg_uri" -c "TRUNCATE MOVEXTCONS, CONSUMIDOR, CLIENTE, FAMILISALD"
  local t
  for t in CLIENTE CONSUMIDOR FAMILISALD MOVEXTCONS; do
    sqlite3 -csv "$1" "SELECT * FROM $t" | psql -X -q "$bench_pg_uri" -c "\\copy $t FROM STDIN WITH (FORMAT csv)"
  done
  psql -X -q "$bench_pg_uri" -c "ANALYZE"
}
pg_done() {
  bench_pg_stop
  rm -rf "$pg_dir"
}

# ---- one run of each -------------------------------------------------------------

# Figures are read and printed with a '.' whatever the client's locale.
median() { LC_ALL=C sort -g | LC_ALL=C awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { LC_ALL=C sort -g | tail -1; }

overwrite=${DESK_PAIRS_OVERWRITE:-0}
# fresh DIR: an empty DIR, or DIR as it is when runs replace the files.
fresh() {
  [ "$overwrite" = 1 ] || rm -rf "$1"
  mkdir -p "$1"
}

# floor_once BASE OUT: writes the floor's files into OUT; prints its seconds.
floor_once() {
  fresh "$2"
  "$floor" "$1" "$2" 2>&1 | sed -n 's/.*format_write_ms=\([0-9.]*\).*/\1/p' | LC_ALL=C awk '{ printf "%.4f\n", $1 / 1000 }'
}

# hostcli_once ANSWER: one hostcli export of March 2008 into a fresh folder
# (ANSWER yes: the export; no: the first question declined); prints its wall
# seconds and peak resident KB.
hostcli_once() {
  fresh "$DESK_DRIVE_C"
  local answer=(--yes) start
  [ "$1" = no ] && answer=(--answer no)
  start=$(date +%s.%N)
  if ! /usr/bin/time -f '%M' -o "$work/time.out" "$bin/hostcli" --module PKG_ZMT07720 \
    --set depDataIni=01/03/2008 --set depDataFin=31/03/2008 --press sbtConfirma "${answer[@]}" --quiet \
    2>"$work/hostcli.err"; then
    echo "pairs.sh: hostcli failed:" >&2
    cat "$work/hostcli.err" >&2
    return 1
  fi
  echo "$(bench_seconds_since "$start") $(cat "$work/time.out")"
}

# The pairs' reference: floor_once unless a row says otherwise.
reference_once=floor_once reference_name="the floor"

# limit_once BASE OUT: limit_direct's files of BASE into OUT, on every
# processor, four parts a day; prints its seconds.
limit_once() {
  fresh "$2"
  "$limit" "$1.db" "$2" "$(nproc)" 4 2>&1 | sed -n 's/.*total_ms=\([0-9.]*\).*/\1/p' |
    LC_ALL=C awk '{ printf "%.4f\n", $1 / 1000 }'
}

# peer_once OUT COMMAND...: a peer's pipeline writing into OUT; prints its wall seconds.
peer_once() {
  local out=$1
  shift
  fresh "$out"
  local start
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/time.out" "$@" >/dev/null
  echo "$(bench_seconds_since "$start") $(cat "$work/time.out")"
}

# The psql peer: the same query formatted in SQL, converted to CP1252 and
# split into daily files by awk, as an administrator would script it.
psql_daily() {
  local uri=$1 out=$2
  psql -X -q "$uri" -c "\\copy (SELECT m.CDCLIENTE, c.NMFANTCLIE, m.CDCONSUMIDOR, k.CDIDCONSUMID,
      k.NMCONSUMIDOR, m.CDFAMILISALD, f.NMFAMILISALD, to_char(m.DTMOVEXTCONS, 'DDMMYYYYHH24MISS'),
      m.IDTPMOVEXT, replace(to_char(m.VRMOVEXTCONS, 'FM999999999990.00'), '.', ',')
    FROM MOVEXTCONS m
    JOIN CLIENTE c ON c.CDCLIENTE = m.CDCLIENTE
    JOIN CONSUMIDOR k ON k.CDCLIENTE = m.CDCLIENTE AND k.CDCONSUMIDOR = m.CDCONSUMIDOR
    JOIN FAMILISALD f ON f.CDFAMILISALD = m.CDFAMILISALD
    WHERE m.DTMOVEXTCONS >= '2008-03-01' AND m.DTMOVEXTCONS < '2008-04-01'
    ORDER BY m.DTMOVEXTCONS) TO STDOUT WITH (FORMAT text, DELIMITER ';')" |
    iconv -f UTF-8 -t CP1252 |
    awk -F';' -v dir="$out" 'BEGIN { ORS = "\r\n" }
      { k = substr($8, 5, 4) substr($8, 3, 2) substr($8, 1, 2)
        if (k != cur) { if (cur != "") close(f); cur = k; f = dir "/CREDITO_VND_" k ".txt" }
        print > f }'
}
export -f psql_daily

# ---- the table ------------------------------------------------------------------

mb() { LC_ALL=C awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }
ratio() { LC_ALL=C awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%s, %s processors, load %s; files written into %s\n' "$(date '+%F %T')" "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$([ "$overwrite" = 1 ] && echo "folders holding the last run's files" || echo "empty folders")"
printf '%-38s %8s %8s %8s %8s %9s %6s %9s %6s  %s\n' "what ($pairs pairs, medians)" floor_s this_s x_floor \
  written client_MB x_wr server_MB x_ans files
declare -A result_s result_peak result_bytes

# project_pairs LABEL URI FLOOR_BASE [CHECK]: starts appserver on URI and runs
# the pairs; CHECK=exact compares the files with the floor's line for line.
project_pairs() {
  local label=$1 uri=$2 base=$3 check=${4:-}
  bench_start_server "$bin" "$uri" "$log"
  bench_client_env "$work" "$bench_port"
  local idle
  idle=$(for _ in 1 2 3; do hostcli_once no | cut -d' ' -f1; done | median)
  hostcli_once yes >/dev/null  # warms the database's pages and the server
  local floors=() thiss=() ratios=() peaks=()
  for _ in $(seq "$pairs"); do
    local a b peak run
    a=$("$reference_once" "$base" "$work/floor_out")
    run=$(hostcli_once yes)
    read -r b peak <<<"$run"
    b=$(LC_ALL=C awk -v b="$b" -v i="$idle" 'BEGIN { printf "%.3f", b - i }')
    floors+=("$a") thiss+=("$b") ratios+=("$(ratio "$b" "$a")") peaks+=("$peak")
  done
  local folder bytes files answer agree=""
  folder=$(bench_credit_folder)
  bytes=$(cat "$folder"/* | wc -c)
  files=$(ls "$folder" | wc -l)
  answer=$("$bin/bench_month_client" --port "$bench_port" --from 2008-03-01 --to 2008-03-31 |
    awk '$1 == "packet_bytes" { print $2 }')
  local server_kb
  server_kb=$(bench_peak_kb "$bench_server")
  bench_stop_server
  if [ "$check" = exact ]; then
    if bench_same_lines "$folder" "$work/floor_out" "" any; then
      agree="same lines as $reference_name"
    else
      agree="FILES DIFFER from $reference_name"
    fi
  fi
  local peak_kb this_s
  peak_kb=$(printf '%s\n' "${peaks[@]}" | maximum)
  this_s=$(printf '%s\n' "${thiss[@]}" | median)
  printf '%-38s %8s %8s %8s %8s %9s %6s %9s %6s  %s %s\n' "$label" \
    "$(printf '%s\n' "${floors[@]}" | median)" "$this_s" "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$(mb "$bytes")" "$(mb $((peak_kb * 1024)))" "$(ratio $((peak_kb * 1024)) "$bytes")" \
    "$(mb $((server_kb * 1024)))" "$(ratio $((server_kb * 1024)) "$answer")" "$files" "$agree"
  result_s[$label]=$this_s result_peak[$label]=$peak_kb result_bytes[$label]=$bytes
}

# peer_pairs LABEL FLOOR_BASE OUT COMMAND...: the peer paired with the floor.
peer_pairs() {
  local label=$1 base=$2 out=$3
  shift 3
  local floors=() peers=() ratios=() peaks=()
  for _ in $(seq "$pairs"); do
    local a b peak run
    a=$(floor_once "$base" "$work/floor_out")
    run=$(peer_once "$out" "$@")
    read -r b peak <<<"$run"
    floors+=("$a") peers+=("$b") ratios+=("$(ratio "$b" "$a")") peaks+=("$peak")
  done
  local bytes
  bytes=$(cat "$out"/* | wc -c)
  printf '%-38s %8s %8s %8s %8s %9s %6s %9s %6s  %s %s\n' "$label" \
    "$(printf '%s\n' "${floors[@]}" | median)" "$(printf '%s\n' "${peers[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$(mb "$bytes")" \
    "$(mb $(($(printf '%s\n' "${peaks[@]}" | maximum) * 1024)))" - - - "$(ls "$out" | wc -l)" \
    "$(bench_same_lines "$out" "$work/floor_out" 1-9 any && echo "same fields 1-9 as the floor" || echo "FIELDS 1-9 DIFFER")"
}

base=$(gen_db "$rows")
defaults=${DESK_PAIRS_DEFAULT_ROWS:-1}
if [ "$defaults" = 1 ]; then
  project_pairs "sqlite, gen_db.py shape" "sqlite:$base.db" "$base" exact
  project_pairs "sqlite, appserver --generate" "sqlite:$(generated "$rows")" "$base"
fi

if [ "$defaults" = 1 ] && [ "${DESK_PAIRS_SKIP_PG:-0}" != 1 ]; then
  pg_holding "$base.db"
  project_pairs "postgresql, gen_db.py data" "$bench_pg_uri" "$base" exact
  peer_pairs "peer: psql \\copy + iconv + awk" "$base" "$work/peer_out" bash -c 'psql_daily "$0" "$1"' \
    "$bench_pg_uri" "$work/peer_out"
  pg_done
fi

[ "$defaults" = 1 ] && peer_pairs "peer: sqlite3 CLI + iconv + awk" "$base" "$work/peer_out" \
  bash "$anchors/sqlite_daily.sh" "$base.db" "$work/peer_out" 2008-03-01 2008-03-31

if [ "$defaults" = 1 ] && [ "$big" -gt 0 ]; then
  big_base=$(gen_db "$big")
  project_pairs "sqlite, gen_db.py shape, $big rows" "sqlite:$big_base.db" "$big_base" exact
  one="sqlite, gen_db.py shape" four="sqlite, gen_db.py shape, $big rows"
  echo
  printf 'linearity: %s rows take %sx the time of %s (goal 4.5x); client peak per byte written %s against %s\n' \
    "$big" "$(ratio "${result_s[$four]}" "${result_s[$one]}")" "$rows" \
    "$(ratio $((result_peak[$four] * 1024)) "${result_bytes[$four]}")" \
    "$(ratio $((result_peak[$one] * 1024)) "${result_bytes[$one]}")"
fi

if [ "${DESK_PAIRS_LIMIT:-0}" = 1 ]; then
  [ -f "$anchors/limit_direct.cpp" ] || { echo "pairs.sh: $anchors/limit_direct.cpp missing (set DESK_ANCHORS)" >&2; exit 1; }
  limit=$work/limit_direct
  if [ ! -x "$limit" ] || [ "$anchors/limit_direct.cpp" -nt "$limit" ]; then
    g++ -O2 -std=c++17 -o "$limit" "$anchors/limit_direct.cpp" -lsqlite3 -lpthread
  fi
  echo
  echo "against limit_direct ($(nproc) threads, 4 parts a day): floor_s and x_floor are limit_direct's"
  reference_once=limit_once reference_name=limit_direct
  project_pairs "sqlite, gen_db.py shape, vs limit" "sqlite:$base.db" "$base" exact
  reference_once=floor_once reference_name="the floor"
fi

clients=${DESK_PAIRS_CLIENTS:-0}
if [ "$clients" -gt 0 ]; then
  # clients_once N: N hostcli at once, client i exporting March of 2008 + i
  # into a drive of its own; prints the wall seconds from the first start to
  # the last exit. Fails when a client fails or misses a day's file.
  clients_once() {
    local n=$1 start pids=() i
    start=$(date +%s.%N)
    for i in $(seq 0 $((n - 1))); do
      local year=$((2008 + i)) drive=$work/clients/$i
      fresh "$drive"
      DESK_DRIVE_C=$drive "$bin/hostcli" --module PKG_ZMT07720 --set "depDataIni=01/03/$year" \
        --set "depDataFin=31/03/$year" --press sbtConfirma --yes --quiet 2>"$work/clients/$i.err" &
      pids+=($!)
    done
    local failed=0
    for i in "${!pids[@]}"; do wait "${pids[$i]}" || { failed=1; cat "$work/clients/$i.err" >&2; }; done
    local seconds
    seconds=$(bench_seconds_since "$start")
    [ "$failed" = 0 ] || { echo "pairs.sh: a client failed" >&2; return 1; }
    for i in $(seq 0 $((n - 1))); do
      [ "$(ls "$work/clients/$i/Credito/Filial" | wc -l)" = 31 ] ||
        { echo "pairs.sh: client $i did not write 31 files" >&2; return 1; }
    done
    echo "$seconds"
  }
  # clients_row WHAT URI: the row, against one appserver on URI.
  clients_row() {
    local what=$1 uri=$2
    bench_start_server "$bin" "$uri" "$log"
    bench_client_env "$work" "$bench_port"
    clients_once 1 >/dev/null  # warms the database's pages and the server
    local alone=() together=() server_kb alone_s together_s
    for _ in $(seq "$pairs"); do
      alone+=("$(clients_once 1)")
      together+=("$(clients_once "$clients")")
    done
    server_kb=$(bench_peak_kb "$bench_server")
    bench_stop_server
    alone_s=$(printf '%s\n' "${alone[@]}" | median) together_s=$(printf '%s\n' "${together[@]}" | median)
    echo
    printf '%s clients, a month of %s movements each, one appserver on %s (%s runs, medians): one month alone %s s (%s months/s);\n' \
      "$clients" "$month_rows" "$what" "$pairs" "$alone_s" "$(ratio 1 "$alone_s")"
    printf '  %s months at once %s s: %s months/s, %sx one alone; server peak %s MB\n' "$clients" "$together_s" \
      "$(ratio "$clients" "$together_s")" "$(LC_ALL=C awk -v a="$alone_s" -v t="$together_s" -v n="$clients" \
      'BEGIN { printf "%.2f", n / t * a }')" "$(mb $((server_kb * 1024)))"
  }
  month_rows=${DESK_PAIRS_CLIENT_ROWS:-$rows}
  months_db=$work/months_${month_rows}_$clients.db
  bench_months_db "$(gen_db "$month_rows").db" "$months_db" "$clients"
  mkdir -p "$work/clients"
  clients_row SQLite "sqlite:$months_db"
  if [ "${DESK_PAIRS_CLIENTS_PG:-0}" = 1 ]; then
    # The same months in a throwaway PostgreSQL cluster, as the PostgreSQL row loads them.
    pg_holding "$months_db"
    clients_row PostgreSQL "$bench_pg_uri"
    pg_done
  fi
fi

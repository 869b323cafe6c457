#!/usr/bin/env bash
# The whole export of a month of movements, side by side with the sqlite3 CLI
# pipeline an administrator would script (shared/anchors/sqlite_daily.sh).
# usage: bench/e2e/month.sh [BUILD_DIR] [ROWS] [WORK_DIR]
#   generates (once) a SQLite database of ROWS movements over March 2008,
#   runs the real screen offscreen against appserver, then the anchor; prints
#   wall time and peak memory of each, and checks the two agree on the files.
# bench/datapath/pairs.sh runs the paired comparison with the floor.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
build=$(cd "${1:-$bench_top/build}" && pwd)
rows=${2:-1000000}
work=${3:-${TMPDIR:-/tmp}/desk_bench_e2e}
anchor=${DESK_ANCHOR:-$bench_top/../shared/anchors/sqlite_daily.sh}
mkdir -p "$work"
db=$work/month_$rows.sqlite
[ -f "$db" ] || "$build/bin/appserver" --generate "sqlite:$db" --rows "$rows" --month 2008-03 >&2

trap bench_cleanup EXIT
bench_start_server "$build/bin" "sqlite:$db" "$work/server.log"
bench_client_env "$work" "$bench_port"
rm -rf "$DESK_DRIVE_C"
echo "== screen + appserver ($rows movements)"
"$build/bin/bench_export_month" 01032008 31032008
echo "server peak rss: $(LC_ALL=C awk -v k="$(bench_peak_kb "$bench_server")" 'BEGIN { printf "%.1f MB", k / 1024 }')"
bench_stop_server

if [ -f "$anchor" ]; then
  echo "== sqlite3 CLI pipeline"
  rm -rf "$work/anchor"
  /usr/bin/time -f "anchor: %e s  peak rss %M KB" bash "$anchor" "$db" "$work/anchor" 2008-03-01 2008-03-31
  # Same files, same lines (the anchor rounds amounts as printf does, so
  # compare all but field 10).
  bench_same_lines "$work/anchor" "$(bench_credit_folder)" 1-9 && echo "files agree (fields 1-9)" || echo "FILES DIFFER"
fi

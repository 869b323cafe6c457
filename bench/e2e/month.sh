#!/usr/bin/env bash
# The whole export of a month of movements, side by side with the sqlite3 CLI
# pipeline an administrator would script (shared/anchors/sqlite_daily.sh).
# usage: bench/e2e/month.sh [BUILD_DIR] [ROWS] [WORK_DIR]
#   generates (once) a SQLite database of ROWS movements over March 2008,
#   runs the real screen offscreen against appserver, then the anchor; prints
#   wall time and peak memory of each, and checks the two agree on the files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
rows=${2:-1000000}
work=${3:-${TMPDIR:-/tmp}/desk_bench_e2e}
anchor=${DESK_ANCHOR:-$top/../shared/anchors/sqlite_daily.sh}
mkdir -p "$work"
db=$work/month_$rows.sqlite
[ -f "$db" ] || "$build/bin/appserver" --generate "sqlite:$db" --rows "$rows" --month 2008-03 >&2

port_file=$work/port
rm -f "$port_file"
"$build/bin/appserver" --database "sqlite:$db" --listen 127.0.0.1:0 --port-file "$port_file" 2>"$work/server.log" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$port_file" ] && break; sleep 0.05; done
port=$(cat "$port_file")

export DESK_DRIVE_C=$work/drive_c LC_ALL=pt_BR.UTF-8
rm -rf "$DESK_DRIVE_C"
printf '[Server]\nHost=127.0.0.1\nPort=%s\n' "$port" > "$work/desk.ini"
export DESK_SETTINGS=$work/desk.ini
echo "== screen + appserver ($rows movements)"
"$build/bin/bench_export_month" 01032008 31032008
echo "server peak rss: $(awk '/VmHWM/ {printf "%.1f MB", $2/1024}' /proc/$server/status)"
kill $server; wait $server 2>/dev/null || true; trap - EXIT

if [ -f "$anchor" ]; then
  echo "== sqlite3 CLI pipeline"
  rm -rf "$work/anchor"
  /usr/bin/time -f "anchor: %e s  peak rss %M KB" bash "$anchor" "$db" "$work/anchor" 2008-03-01 2008-03-31
  # Same files, same lines (the anchor rounds amounts as printf does, so compare all but field 10).
  a=$(cat "$work"/anchor/*.txt | cut -d';' -f1-9 | md5sum)
  b=$(cat "$DESK_DRIVE_C"/Credito/Filial/*.txt | cut -d';' -f1-9 | md5sum)
  [ "$a" = "$b" ] && echo "files agree (fields 1-9)" || echo "FILES DIFFER"
fi

#!/usr/bin/env bash
# appserver --check over a generated month on SQLite and PostgreSQL: once on
# a clean table, once with every other movement's amount refused (each one
# listed on standard output, counted here).
#   usage: bench/check/check.sh BUILD_DIR [ROWS]     (default: 1000000 rows)
# Prints the time, the peak memory and the lines listed of each run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
build=$(cd "${1:?usage: check.sh BUILD_DIR [ROWS]}" && pwd)
rows=${2:-1000000}
bin=$build/bin
[ -x "$bin/appserver" ] || { echo "check.sh: $bin/appserver missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/desk-check.XXXXXX")
trap 'bench_cleanup; rm -rf "$work"' EXIT

# check NAME URI: one run of --check, its figures on one line.
check() {
  local start status
  start=$(date +%s.%N)
  status=0
  /usr/bin/time -f '%M' -o "$work/peak" "$bin/appserver" --check "$2" >"$work/listed" 2>/dev/null || status=$?
  printf '%-28s %s s  peak %s KB  %d lines  status %d\n' "$1" "$(bench_seconds_since "$start")" \
    "$(tail -1 "$work/peak")" "$(wc -l <"$work/listed")" "$status"
}

db=$work/month.sqlite
"$bin/appserver" --generate "sqlite:$db" --rows "$rows" 2>/dev/null
check "sqlite clean" "sqlite:$db"
check "sqlite clean (again)" "sqlite:$db"
"$bin/appserver" --generate "sqlite:$work/bad.sqlite" --rows "$rows" 2>/dev/null
refuse="UPDATE MOVEXTCONS SET VRMOVEXTCONS = '12,50' WHERE rowid % 2 = 0"
if command -v sqlite3 >/dev/null; then
  sqlite3 "$work/bad.sqlite" "$refuse"
  check "sqlite half refused" "sqlite:$work/bad.sqlite"
fi

if bench_pg_start "$work/pg"; then
  "$bin/appserver" --generate "$bench_pg_uri" --rows "$rows" 2>/dev/null
  check "postgresql clean" "$bench_pg_uri"
  check "postgresql clean (again)" "$bench_pg_uri"
  if command -v psql >/dev/null; then
    psql -q "$bench_pg_uri" -c "UPDATE MOVEXTCONS SET VRMOVEXTCONS = 'NaN' WHERE CDCONSUMIDOR % 2 = 0"
    check "postgresql half refused" "$bench_pg_uri"
  fi
else
  echo "check.sh: no PostgreSQL cluster (server binaries missing?): skipped" >&2
fi

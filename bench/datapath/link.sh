#!/usr/bin/env bash
# The export of a month across a shaped link, the answer in one message
# against the answer in frames. A network namespace of its own (made here,
# deleted on exit) whose loopback is shaped by a token bucket; appserver and
# hostcli both run inside it. For each link, runs alternate plain, frames,
# plain, ...; the table gives the medians of the whole hostcli run (start to
# exit) and what the frames take of the time the plain answer's bytes need
# at the link's rate.
#   usage (as root): bench/datapath/link.sh [BUILD_DIR] [ROWS] [RUNS]   (defaults: build, 1000000, 5)
# Environment: DESK_LINK_WORK (default ${TMPDIR:-/tmp}/desk_link, where the
# database stays between runs), DESK_LINK_RATES (default "loopback 1gbit
# 100mbit"), DESK_ANCHORS (the folder of gen_db.py, default ../shared/anchors).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
build=$(cd "${1:-$bench_top/build}" && pwd)
rows=${2:-1000000}
runs=${3:-5}
bin=$build/bin
anchors=${DESK_ANCHORS:-$bench_top/../shared/anchors}
work=${DESK_LINK_WORK:-${TMPDIR:-/tmp}/desk_link}
rates=${DESK_LINK_RATES:-loopback 1gbit 100mbit}
[ "$(id -u)" -eq 0 ] || { echo "link.sh: run as root (it makes a network namespace)" >&2; exit 1; }
for p in appserver hostcli; do
  [ -x "$bin/$p" ] || { echo "link.sh: $bin/$p missing (build the project first)" >&2; exit 1; }
done
mkdir -p "$work"
trap bench_cleanup EXIT
bench_netns_up desk_link
inside() { bench_inside "$@"; }

base=$work/credito_$rows
[ -f "$base.db" ] || python3 "$anchors/gen_db.py" "$rows" --out "$work" 2>/dev/null
log=$work/server.log
: >"$log"
port_file=$work/port
rm -f "$port_file"
# The frames compressed as for a client across a link, though it is on loopback.
inside "$bin/appserver" --database "sqlite:$base.db" --listen 127.0.0.1:0 --port-file "$port_file" \
  --loopback-frames compressed 2>>"$log" &
for _ in $(seq 300); do [ -s "$port_file" ] && break; sleep 0.1; done
[ -s "$port_file" ] || { echo "link.sh: appserver did not start" >&2; tail "$log" >&2; exit 1; }
port=$(cat "$port_file")
export DESK_DRIVE_C=$work/drive_c LC_ALL=pt_BR.UTF-8

median() { LC_ALL=C sort -g | LC_ALL=C awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# once FRAMES: one whole hostcli run of March 2008 (FRAMES true or false); prints its seconds.
once() {
  printf '[Server]\nHost=127.0.0.1\nPort=%s\nFrames=%s\n' "$port" "$1" >"$work/desk_$1.ini"
  rm -rf "$DESK_DRIVE_C"
  mkdir -p "$DESK_DRIVE_C"
  local start
  start=$(date +%s.%N)
  if ! DESK_SETTINGS=$work/desk_$1.ini inside "$bin/hostcli" --module PKG_ZMT07720 \
    --set depDataIni=01/03/2008 --set depDataFin=31/03/2008 --press sbtConfirma --yes --quiet 2>"$work/hostcli.err"; then
    echo "link.sh: hostcli failed:" >&2
    cat "$work/hostcli.err" >&2
    return 1
  fi
  bench_seconds_since "$start"
}

once false >/dev/null  # warms the database's pages and the server
answer=$(sed -n 's/.*getCredCons 2008-03-01..2008-03-31: \([0-9]*\) bytes in [0-9]* ms.*/\1/p' "$log" | tail -1)
printf '%s, %s processors, load %s; a month of %s movements, the answer %s bytes\n' "$(date '+%F %T')" "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$rows" "$answer"
printf '%-10s %9s %9s %9s %11s %9s\n' "link" plain_s frames_s x_plain answer_at_s x_answer
for rate in $rates; do
  if [ "$rate" = loopback ]; then
    inside tc qdisc del dev lo root 2>/dev/null || true
  else
    inside tc qdisc replace dev lo root tbf rate "$rate" burst 256kb latency 100ms
  fi
  plain=() frames=()
  for _ in $(seq "$runs"); do
    plain+=("$(once false)")
    frames+=("$(once true)")
  done
  p=$(printf '%s\n' "${plain[@]}" | median)
  f=$(printf '%s\n' "${frames[@]}" | median)
  # The time the plain answer's bytes need at the link's rate.
  need=$(LC_ALL=C awk -v b="$answer" -v r="$rate" 'BEGIN {
    if (r == "loopback") { print "-"; exit }
    n = r + 0; if (r ~ /gbit/) n *= 1e9; else if (r ~ /mbit/) n *= 1e6; else if (r ~ /kbit/) n *= 1e3
    printf "%.2f", b * 8 / n }')
  share=$( [ "$need" = - ] && echo - || LC_ALL=C awk -v f="$f" -v n="$need" 'BEGIN { printf "%.0f%%", 100 * f / n }')
  printf '%-10s %9s %9s %9s %11s %9s\n' "$rate" "$p" "$f" "$(LC_ALL=C awk -v a="$f" -v b="$p" 'BEGIN { printf "%.2f", a / b }')" \
    "$need" "$share"
done

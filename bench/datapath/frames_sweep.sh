#!/usr/bin/env bash
# The zstd level and frame size of the answer in frames, swept: for each
# configuration LEVEL:KB one appserver (--frame-level, --frame-bytes), all of
# them up at once in a network namespace of their own (made here, deleted on
# exit), and runs that go round the configurations (plain, the answer in one
# message, and stored, the frames a client on the server's machine gets,
# first), so the load of the machine falls on all alike. The LEVEL:KB
# servers compress for loopback too (--loopback-frames compressed), as for a
# client across a link. Columns
# (medians of RUNS):
#   server_s, client_s: CPU seconds of compressing / decompressing the month
#     (bench_frames_cpu, one thread each);
#   MB: the frames' bytes; press_s: press to last file on loopback (the whole
#     hostcli run less one whose first question is answered No);
#   loop_s, 1gbit_s, 100mbit_s: the whole hostcli run, the namespace's
#     loopback unshaped, then shaped by a token bucket;
#   months/s: N hostcli exporting N different months at once (the years after
#     2008, as pairs.sh DESK_PAIRS_CLIENTS makes them).
#   usage (as root): bench/datapath/frames_sweep.sh [BUILD_DIR] [ROWS] [RUNS]   (defaults: build, 1000000, 3)
# Environment: DESK_SWEEP_CONFIGS (default "-7:1024 -3:1024 -1:1024 1:256
# 1:1024 1:4096 3:1024 3:4096"), DESK_SWEEP_CLIENTS (20; 0 leaves the row out),
# DESK_SWEEP_RATES (default "1gbit 100mbit"; "" for none), DESK_SWEEP_WORK (default
# ${TMPDIR:-/tmp}/desk_sweep: the databases stay there between runs),
# DESK_ANCHORS (the folder of gen_db.py, default ../shared/anchors).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
build=$(cd "${1:-$bench_top/build}" && pwd)
rows=${2:-1000000}
runs=${3:-3}
bin=$build/bin
anchors=${DESK_ANCHORS:-$bench_top/../shared/anchors}
work=${DESK_SWEEP_WORK:-${TMPDIR:-/tmp}/desk_sweep}
configs=(plain stored ${DESK_SWEEP_CONFIGS:--7:1024 -3:1024 -1:1024 1:256 1:1024 1:4096 3:1024 3:4096})
clients=${DESK_SWEEP_CLIENTS:-20}
rates=${DESK_SWEEP_RATES-1gbit 100mbit}
[ "$(id -u)" -eq 0 ] || { echo "frames_sweep.sh: run as root (it makes a network namespace)" >&2; exit 1; }
for p in appserver hostcli bench_frames_cpu; do
  [ -x "$bin/$p" ] || { echo "frames_sweep.sh: $bin/$p missing (build the project first)" >&2; exit 1; }
done
mkdir -p "$work"
trap bench_cleanup EXIT
bench_netns_up desk_sweep
inside() { bench_inside "$@"; }

base=$work/credito_$rows
[ -f "$base.db" ] || python3 "$anchors/gen_db.py" "$rows" --out "$work" 2>/dev/null
months_db=$work/months_${rows}_$clients.db
[ "$clients" -gt 0 ] && bench_months_db "$base.db" "$months_db" "$clients"
export LC_ALL=pt_BR.UTF-8
log=$work/server.log
: >"$log"

# options CONFIG: the server's options of a configuration.
options() {
  case $1 in plain | stored) return 0 ;; esac
  echo "--frame-level ${1%%:*} --frame-bytes $((${1##*:} * 1024)) --loopback-frames compressed"
}
# start DB CONFIG: an appserver of the configuration on DB (its output away
# from the caller's, which waits for it to close); prints its port.
start() {
  local f=$work/port.$RANDOM
  rm -f "$f"
  # shellcheck disable=SC2046
  inside "$bin/appserver" --database "sqlite:$1" --listen 127.0.0.1:0 --port-file "$f" $(options "$2") >/dev/null 2>>"$log" &
  for _ in $(seq 300); do [ -s "$f" ] && break; sleep 0.1; done
  [ -s "$f" ] || { echo "frames_sweep.sh: appserver did not start" >&2; tail "$log" >&2; exit 1; }
  cat "$f"
  rm -f "$f"
}
declare -A port months_port
for c in "${configs[@]}"; do
  port[$c]=$(start "$base.db" "$c")
  [ "$clients" -gt 0 ] && months_port[$c]=$(start "$months_db" "$c")
  printf '[Server]\nHost=127.0.0.1\nPort=%s\nFrames=%s\n' "${port[$c]}" "$([ "$c" = plain ] && echo false || echo true)" \
    >"$work/desk.$c.ini"
  [ "$clients" -gt 0 ] && printf '[Server]\nHost=127.0.0.1\nPort=%s\nFrames=%s\n' "${months_port[$c]}" \
    "$([ "$c" = plain ] && echo false || echo true)" >"$work/months.$c.ini"
done

median() { LC_ALL=C sort -g | LC_ALL=C awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# once CONFIG ANSWER: one whole hostcli run of March 2008 (ANSWER yes or no); prints its seconds.
once() {
  local drive=$work/drive_c start answer=(--yes)
  [ "$2" = no ] && answer=(--answer no)
  rm -rf "$drive"
  mkdir -p "$drive"
  start=$(date +%s.%N)
  if ! DESK_SETTINGS=$work/desk.$1.ini DESK_DRIVE_C=$drive inside "$bin/hostcli" --module PKG_ZMT07720 \
    --set depDataIni=01/03/2008 --set depDataFin=31/03/2008 --press sbtConfirma "${answer[@]}" --quiet \
    2>"$work/hostcli.err"; then
    echo "frames_sweep.sh: hostcli failed ($1):" >&2
    cat "$work/hostcli.err" >&2
    return 1
  fi
  [ "$2" = no ] || [ "$(ls "$drive/Credito/Filial" | wc -l)" = 31 ] || { echo "frames_sweep.sh: files missing ($1)" >&2; return 1; }
  bench_seconds_since "$start"
}

# together CONFIG: $clients hostcli at once, client i exporting March of 2008 + i; prints the seconds.
together() {
  local start pids=() i failed=0
  start=$(date +%s.%N)
  for i in $(seq 0 $((clients - 1))); do
    local year=$((2008 + i)) drive=$work/clients/$i
    rm -rf "$drive"
    mkdir -p "$drive"
    DESK_SETTINGS=$work/months.$1.ini DESK_DRIVE_C=$drive inside "$bin/hostcli" --module PKG_ZMT07720 \
      --set "depDataIni=01/03/$year" --set "depDataFin=31/03/$year" --press sbtConfirma --yes --quiet \
      2>"$work/clients/$i.err" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || { failed=1; cat "$work/clients/$i.err" >&2; }; done
  local seconds
  seconds=$(bench_seconds_since "$start")
  [ "$failed" = 0 ] || { echo "frames_sweep.sh: a client failed ($1)" >&2; return 1; }
  for i in $(seq 0 $((clients - 1))); do
    [ "$(ls "$work/clients/$i/Credito/Filial" | wc -l)" = 31 ] || { echo "frames_sweep.sh: client $i missed files ($1)" >&2; return 1; }
  done
  echo "$seconds"
}

declare -A fig
# round NAME COMMAND...: runs COMMAND CONFIG for every configuration, $runs
# times round; fig[NAME,CONFIG] gets the median.
round() {
  local name=$1
  shift
  declare -A got
  local c r
  for r in $(seq "$runs"); do
    for c in "${configs[@]}"; do got[$c]+="$("$@" "$c") "; done
  done
  for c in "${configs[@]}"; do fig[$name,$c]=$(printf '%s\n' ${got[$c]} | median); done
}

printf '%s, %s processors, load %s; a month of %s movements, %s runs round the configurations\n' "$(date '+%F %T')" \
  "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" "$rows" "$runs"

# The CPU, one configuration after another (CPU time holds under load).
for c in "${configs[@]}"; do
  case $c in plain | stored) continue ;; esac
  read -r _ _ _ bytes _ server client < <("$bin/bench_frames_cpu" --database "sqlite:$base.db" --levels "${c%%:*}" \
    --frame-kb "${c##*:}" --runs "$runs" | tail -1 | awk '{ print $1, $2, $3, $4, $5, $6, $8 }')
  fig[server,$c]=$server fig[client,$c]=$client fig[mb,$c]=$(LC_ALL=C awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
done

inside tc qdisc del dev lo root 2>/dev/null || true
for c in "${configs[@]}"; do once "$c" yes >/dev/null; done  # warms the pages and the servers
once_yes() { once "$1" yes; }
once_no() { once "$1" no; }
round idle once_no
round loop once_yes
for c in "${configs[@]}"; do
  fig[press,$c]=$(LC_ALL=C awk -v a="${fig[loop,$c]}" -v b="${fig[idle,$c]}" 'BEGIN { printf "%.3f", a - b }')
done
if [ "$clients" -gt 0 ]; then
  mkdir -p "$work/clients"
  for c in "${configs[@]}"; do together "$c" >/dev/null; done  # warms the months' pages
  round together together
  for c in "${configs[@]}"; do
    fig[months,$c]=$(LC_ALL=C awk -v n="$clients" -v t="${fig[together,$c]}" 'BEGIN { printf "%.2f", n / t }')
  done
fi
for rate in $rates; do
  inside tc qdisc replace dev lo root tbf rate "$rate" burst 256kb latency 100ms
  round "$rate" once_yes
done
inside tc qdisc del dev lo root 2>/dev/null || true

head=(config server_s client_s MB press_s loop_s)
for rate in $rates; do head+=("${rate}_s"); done
[ "$clients" -gt 0 ] && head+=("${clients}x_months/s")
printf '%-10s' "${head[@]:0:1}"
printf ' %10s' "${head[@]:1}"
echo
for c in "${configs[@]}"; do
  printf '%-10s' "$c"
  printf ' %10s' "${fig[server,$c]:--}" "${fig[client,$c]:--}" "${fig[mb,$c]:--}" "${fig[press,$c]}" "${fig[loop,$c]}"
  for rate in $rates; do printf ' %10s' "${fig[$rate,$c]}"; done
  [ "$clients" -gt 0 ] && printf ' %10s' "${fig[months,$c]}"
  echo
done

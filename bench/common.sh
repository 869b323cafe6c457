# Steps the benchmark scripts share; sourced, not run.
#   . "$(dirname "$0")/../common.sh"
# Every server it starts listens on 127.0.0.1 only; bench_cleanup (run it from
# the caller's EXIT trap) stops the server and the PostgreSQL cluster that are
# still up.

bench_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_server=   # pid of the running appserver
bench_port=     # its port
bench_pg_dir=   # folder of the running PostgreSQL cluster
bench_pg_uri=   # and its connection URI

# bench_seconds_since START: seconds since START (date +%s.%N), three decimals.
bench_seconds_since() { LC_ALL=C awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'; }

# bench_start_server BIN_DIR URI LOG [OPTIONS...]: starts appserver on a free
# port, with DESK_BENCH_SERVER_ARGS after the options (--io-threads 8); sets
# bench_server and bench_port. Fails with the log's tail when it does not come up.
bench_start_server() {
  local bin=$1 uri=$2 log=$3
  shift 3
  local port_file
  port_file=$(mktemp "${TMPDIR:-/tmp}/desk-port.XXXXXX")
  rm -f "$port_file"
  # shellcheck disable=SC2086 # split at blanks
  "$bin/appserver" --database "$uri" --listen 127.0.0.1:0 --port-file "$port_file" "$@" ${DESK_BENCH_SERVER_ARGS:-} 2>>"$log" &
  bench_server=$!
  for _ in $(seq 300); do [ -s "$port_file" ] && break; sleep 0.1; done
  if [ ! -s "$port_file" ]; then
    echo "appserver did not start:" >&2
    tail "$log" >&2
    return 1
  fi
  bench_port=$(cat "$port_file")
  rm -f "$port_file"
}

# bench_stop_server: SIGTERM, then waits; complains when it did not exit 0.
bench_stop_server() {
  [ -n "$bench_server" ] || return 0
  kill -TERM "$bench_server" 2>/dev/null || true
  local code=0
  wait "$bench_server" || code=$?
  bench_server=
  [ "$code" -eq 0 ] || echo "appserver exited $code" >&2
}

# bench_peak_kb PID: the process's peak resident memory so far, in KB.
bench_peak_kb() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }

# bench_client_env WORK PORT: the settings file and drive C: of a client run
# against 127.0.0.1:PORT, under WORK, with Brazilian regional settings; the
# answer in frames unless DESK_BENCH_FRAMES=false.
bench_client_env() {
  printf '[Server]\nHost=127.0.0.1\nPort=%s\nFrames=%s\n' "$2" "${DESK_BENCH_FRAMES:-true}" >"$1/desk.ini"
  export DESK_SETTINGS=$1/desk.ini DESK_DRIVE_C=$1/drive_c LC_ALL=pt_BR.UTF-8
}

# bench_credit_folder: where the client writes the daily files (after bench_client_env).
bench_credit_folder() { echo "$DESK_DRIVE_C/Credito/Filial"; }

# bench_pg_start DIR: a throwaway PostgreSQL cluster in DIR (which must not
# exist); sets bench_pg_uri. bench_cleanup stops it.
bench_pg_start() {
  # The cluster's folder belongs to the postgres user when run as root, so
  # the folder above it must let that user in.
  chmod 755 "$(dirname "$1")"
  bench_pg_uri=$("$bench_top/testing/pg_cluster.sh" start "$1") || return 1
  bench_pg_dir=$1
}

bench_pg_stop() {
  [ -n "$bench_pg_dir" ] || return 0
  "$bench_top/testing/pg_cluster.sh" stop "$bench_pg_dir" || true
  bench_pg_dir=
}

# bench_make_tls WORK BIN_DIR: a CA, the server's certificate for 127.0.0.1
# and a workstation's, made by appserver under WORK/pki; sets
# bench_tls_args (the server's options) and exports DESK_BENCH_TLS, which
# the bench clients read (CA,CERT,KEY).
bench_make_tls() {
  local pki=$1/pki
  "$2/appserver" --issue-server 127.0.0.1 --ca "$pki/ca" --out "$pki" >/dev/null
  "$2/appserver" --issue-workstation bench --ca "$pki/ca" --out "$pki" >/dev/null
  bench_tls_args=(--tls-cert "$pki/127.0.0.1.crt" --tls-key "$pki/127.0.0.1.key"
                  --tls-client-ca "$pki/ca/ca.crt" --tls-crl "$pki/ca/ca.crl")
  export DESK_BENCH_TLS="$pki/ca/ca.crt,$pki/bench.crt,$pki/bench.key"
}

bench_cleanup() {
  bench_stop_server
  bench_pg_stop
  bench_netns_down
}

# bench_netns_up NAME: a network namespace of this script's own (NAME_PID),
# its loopback up; bench_inside COMMAND... runs a command in it, and
# bench_cleanup stops what runs there and deletes it. As root.
bench_ns=
bench_netns_up() {
  bench_ns=$1_$$
  ip netns add "$bench_ns"
  ip netns exec "$bench_ns" ip link set lo up
}
bench_inside() { ip netns exec "$bench_ns" "$@"; }
# `ip netns exec` may run a server as a child of its own: the processes of
# the namespace (this script's only) are stopped by their ids.
bench_netns_down() {
  [ -n "$bench_ns" ] || return 0
  if ip netns list 2>/dev/null | grep -qw "$bench_ns"; then
    local pid
    for pid in $(ip netns pids "$bench_ns" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
    for _ in $(seq 50); do [ -z "$(ip netns pids "$bench_ns" 2>/dev/null)" ] && break; sleep 0.1; done
  fi
  wait 2>/dev/null || true
  ip netns del "$bench_ns" 2>/dev/null || true
  bench_ns=
}

# bench_months_db BASE_DB OUT N: OUT, made once, holds the movements of
# BASE_DB (a gen_db.py month, March 2008) and the same movements in March of
# the N-1 years after 2008, for N clients exporting N different months.
bench_months_db() {
  local base=$1 out=$2 n=$3
  [ -f "$out" ] && return 0
  cp "$base" "$out.part"
  sqlite3 "$out.part" "INSERT INTO MOVEXTCONS SELECT m.CDCLIENTE, m.CDCONSUMIDOR, m.CDFAMILISALD,
      printf('%04d', 2008 + y.k) || substr(m.DTMOVEXTCONS, 5), m.IDTPMOVEXT, m.VRMOVEXTCONS
    FROM MOVEXTCONS m, (WITH RECURSIVE k(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM k WHERE k < $n - 1)
                        SELECT k FROM k WHERE k < $n) y"
  mv "$out.part" "$out"
}

# bench_same_lines DIR_A DIR_B [FIELDS] [ORDER]: whether both folders hold
# the same files with the same lines (FIELDS, as `cut -f` takes them, or all
# of each line when empty). With ORDER "any", lines are compared sorted
# within each file, for rows of the same second that may come in either
# order; otherwise in the order they stand.
bench_same_lines() {
  local a=$1 b=$2 fields=${3:-} order=${4:-}
  [ "$(cd "$a" && ls)" = "$(cd "$b" && ls)" ] || return 1
  local f
  for f in "$a"/*; do
    local name=${f##*/}
    cmp -s <(bench_lines_of "$a/$name" "$fields" "$order") <(bench_lines_of "$b/$name" "$fields" "$order") || return 1
  done
}
bench_lines_of() {
  local text
  if [ -n "$2" ]; then text=(cut -d';' -f"$2" "$1"); else text=(cat "$1"); fi
  if [ "$3" = any ]; then "${text[@]}" | LC_ALL=C sort; else "${text[@]}"; fi
}

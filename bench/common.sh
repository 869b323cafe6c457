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

#!/usr/bin/env bash
# The Node peer over TLS against the real appserver: a workstation with its
# certificate reads the month; without one it reads nothing. Needs node and
# npm (installs @msgpack/msgpack into a folder of its own); exits 77 (skipped)
# without them.
# usage: tls_peer.sh APPSERVER
set -uo pipefail
appserver=$1
here=$(cd "$(dirname "$0")" && pwd)
command -v node >/dev/null && command -v npm >/dev/null || { echo "node or npm missing: skipped"; exit 77; }
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

cd "$work"
echo '{"private": true, "type": "module"}' >package.json
if ! npm install --silent --no-audit --no-fund --no-package-lock @msgpack/msgpack@3 >npm.log 2>&1; then
  cat npm.log; echo "npm install failed: skipped"; exit 77
fi
cp "$here/tls_peer.mjs" .

"$appserver" --generate "sqlite:$work/db.sqlite" --rows 400 2>/dev/null || exit 1
"$appserver" --issue-server 127.0.0.1 --ca ca --out server >/dev/null || exit 1
"$appserver" --issue-workstation ws01 --ca ca --out ws >/dev/null || exit 1
"$appserver" --database "sqlite:$work/db.sqlite" --listen 127.0.0.1:0 --port-file port \
  --tls-cert server/127.0.0.1.crt --tls-key server/127.0.0.1.key \
  --tls-client-ca ca/ca.crt --tls-crl ca/ca.crl 2>server.log &
pid=$!
for _ in $(seq 300); do [ -s port ] && break; sleep 0.05; done
[ -s port ] || { cat server.log; echo "appserver did not start"; exit 1; }
port=$(cat port)

status=0
with=$(node tls_peer.mjs "$port" ca/ca.crt ws/ws01.crt ws/ws01.key)
[ "$with" = "rows 400" ] || { echo "with a certificate: $with"; status=1; }
without=$(node tls_peer.mjs "$port" ca/ca.crt)
case "$without" in
  error:*) ;;
  *) echo "without a certificate: $without"; status=1 ;;
esac
grep -q "(ws01) getCredCons 2008-03-01..2008-03-31" server.log || { cat server.log; status=1; }
[ $status = 0 ] && echo "node peer over TLS: $with; without a certificate: $without"
exit $status

// A peer of another language: Node's tls module and @msgpack/msgpack call
// getCredCons inside TLS with a workstation certificate, as protocol.md says.
// usage: node tls_peer.mjs PORT CA_FILE [CERT_FILE KEY_FILE]
// Prints "rows N" and exits 0, or prints the error and exits 1.
import fs from 'node:fs';
import tls from 'node:tls';
import { decode, decodeMultiStream, encode } from '@msgpack/msgpack';

const [port, caFile, certFile, keyFile] = process.argv.slice(2);
const options = {
  host: '127.0.0.1',
  port: Number(port),
  ca: fs.readFileSync(caFile),
  minVersion: 'TLSv1.2',
  // The server's certificate is checked against the CA and the address (Node's default).
};
if (certFile) {
  options.cert = fs.readFileSync(certFile);
  options.key = fs.readFileSync(keyFile);
}

function fail(why) {
  console.log(`error: ${why}`);
  process.exit(1);
}

const socket = tls.connect(options, () => {
  socket.write(encode([0, 1, 'open', ['ZMT07720.rdmExportCredCons']]));
  // Dates travel as timestamps holding the wall-clock time as if it were UTC.
  const start = new Date(Date.UTC(2008, 2, 1));
  const end = new Date(Date.UTC(2008, 2, 31));
  socket.write(encode([0, 2, 'getCredCons', [start, end]]));
});
socket.on('error', (e) => fail(e.code || e.message));
setTimeout(() => fail('no answer within 30 s'), 30000).unref();

let answers = 0;
try {
  for await (const message of decodeMultiStream(socket)) {
    const [type, id, error, result] = message;
    if (type !== 1 || id !== ++answers) fail(`unexpected message ${JSON.stringify(message)}`);
    if (error) fail(`${error.code}: ${error.message}`);
    if (id === 2) {
      const [failure, packet] = result;
      if (failure !== '') fail(failure);
      const { fields, rows } = decode(packet);
      if (fields.length !== 10) fail(`${fields.length} fields`);
      console.log(`rows ${rows.length}`);
      socket.end();
      process.exit(0);
    }
  }
  fail('the server closed the connection');
} catch (e) {
  fail(e.code || e.message);
}

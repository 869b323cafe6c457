// What the benchmark clients share: TLS from the environment that
// bench/common.sh sets for a TLS run.
#pragma once

#include <cstdlib>
#include <string>

#include "net/socketconnection.h"

namespace bench {

// DESK_BENCH_TLS="CA,CERT,KEY": the connection speaks TLS with that
// workstation certificate; unset or empty, plain TCP.
inline void UseBenchTls(net::TSocketConnection& c) {
  const char* v = std::getenv("DESK_BENCH_TLS");
  if (!v || !*v) return;
  std::string s = v;
  size_t a = s.find(','), b = s.find(',', a == std::string::npos ? a : a + 1);
  net::TlsClientSettings tls;
  tls.ca_file = s.substr(0, a);
  if (b != std::string::npos) {
    tls.cert_file = s.substr(a + 1, b - a - 1);
    tls.key_file = s.substr(b + 1);
  }
  c.SetTls(tls);
}

}  // namespace bench

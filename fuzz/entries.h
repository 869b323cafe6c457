// The fuzzers' entry functions. Each takes arbitrary bytes, drives one reader
// of outside input the way the program drives it, and checks what must hold
// whatever the bytes: input that is merely rejected (with the exception the
// reader's contract names) returns normally; any other exception, or a broken
// invariant (raised as FuzzFailure), is a finding. The same functions run
// under libFuzzer and in the regression test over the saved inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace fuzz {

/// A property that must hold for every input did not.
class FuzzFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// MessagePack-RPC byte streams, as the server reads requests and the client
/// reads an answer. Input: a flags byte (bit 0: the client side; bit 1: a
/// small server byte limit, (flags >> 2) * 8 + 8), a count k (mod 8), k chunk
/// sizes (byte + 1, used in turn), then the stream, which arrives in those
/// chunks; k = 0 delivers it at once.
void RpcStream(const uint8_t* data, size_t size);

/// A data packet loaded into a TClientDataSet that held rows before; every
/// field of every row is read in every way.
void Packet(const uint8_t* data, size_t size);

/// Date text read with the regional settings. The first byte picks them
/// (0: the Brazilian dd/mm/yyyy; others: m/d/y, y-m-d, d.m.y); the rest is the text.
void DateText(const uint8_t* data, size_t size);

/// A form definition (UTF-8 text) applied when a form of class TfrmFuzz is
/// created; it may name TfrmRotiGeral as its base. Needs a QApplication.
void FormDefinition(const uint8_t* data, size_t size);

/// Text put into the date edit of the client package, then read back as a
/// date. Needs a QApplication.
void DateEdit(const uint8_t* data, size_t size);

/// Names the entry functions are known by (the fuzz targets and the folders
/// of their saved inputs).
using Entry = void (*)(const uint8_t*, size_t);
struct NamedEntry {
  const char* name;
  Entry entry;
  bool needs_qt;
};
extern const NamedEntry kEntries[];
extern const size_t kEntryCount;

}  // namespace fuzz

/*
 * Runs arbitrary bytes through the RPC codec, the data packet reader and the date parser, and
 * checks properties that must hold whatever the input. RpcStream, Packet and DateText are the
 * entries; they cut their parameters from the input, call the code under test and hand what it
 * accepts to the checks above them. Input may be refused with the exception that belongs to its
 * layer, which ends the run quietly. A broken property raises FuzzFailure through Check, and an
 * exception of another kind is left to escape. What was accepted is mostly encoded again and
 * decoded, then compared with the first reading.
 */
#include "fuzz/entries.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/clientdataset.h"
#include "data/packet.h"
#include "data/variant.h"
#include "fuzz/checks.h"
#include "net/rpccodec.h"
#include "rtl/cp1252.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/formatsettings.h"
#include "rtl/sysutils.h"

namespace fuzz {

namespace {

// ---- RPC streams -------------------------------------------------------------

// The stream and the sizes of the chunks it arrives in.
struct Delivery {
  // A view into the fuzz input, which must outlive the delivery.
  std::string_view stream;
  std::vector<size_t> chunks;  // empty: all at once
  size_t next = 0;

  // Goes round the sizes in a cycle and cuts the last one to what is left: sizes 3 and 5 over 10
  // bytes give 3, 5 and 2. The stored sizes are at least 1, so the loops that feed from here
  // always advance.
  size_t NextChunk(size_t left) {
    if (chunks.empty()) return left;
    size_t n = chunks[next++ % chunks.size()];
    return n < left ? n : left;
  }
};

// A scanner that saw the buffer grow chunk by chunk must agree with one that
// sees it whole: same length, or an error for both.
size_t ScanChecked(net::FrameScanner& scanner, const net::DecodeLimits& limits, const std::string& in) {
  // Both scans note their failure instead of letting it out, so that the two outcomes can be
  // compared before the refusal is passed on.
  size_t got = 0;
  bool failed = false;
  try {
    got = scanner.Scan(in.data(), in.size());
  } catch (const net::EProtocolError&) {
    failed = true;
  }
  net::FrameScanner fresh(limits);
  size_t want = 0;
  bool fresh_failed = false;
  try {
    want = fresh.Scan(in.data(), in.size());
  } catch (const net::EProtocolError&) {
    fresh_failed = true;
  }
  Check(failed == fresh_failed, "the scanner fails on the whole buffer but not on its chunks, or the other way");
  // Both refused, which is a proper outcome: it is raised again for the caller to end the stream
  // as a connection would.
  if (failed) throw net::EProtocolError("rejected");
  Check(got == want, "the scanner finds another message end in chunks than in the whole buffer");
  if (got == 0) {
    // A length of 0 means the message is incomplete. If Need were then no larger than the buffer,
    // a caller waiting for Need bytes would scan the same data again without progress.
    Check(scanner.Need() > in.size(), "the scanner waits for bytes it already has");
  } else {
    Check(got <= in.size() && got <= limits.max_message_bytes, "a message longer than the buffer or the limit");
  }
  return got;
}

// Decoding what was encoded from a decoded request gives the same request;
// the encoding is one message to the scanner.
void CheckRequestRoundTrip(const net::Request& req, const net::DecodeLimits& limits) {
  // A request that carries param_error has no full set of parameters to compare, so it is left
  // out.
  if (!req.param_error.empty()) return;
  std::string again;
  net::EncodeRequest(again, req.id, req.method, req.params);
  // The new encoding can be longer than the limit, which RpcStream may set as low as 8 bytes. Then
  // the scanner would be right to refuse it, and just the decoding is checked.
  if (again.size() <= limits.max_message_bytes) {
    net::FrameScanner fresh(limits);
    size_t n = 0;
    try {
      n = fresh.Scan(again.data(), again.size());
    } catch (const net::EProtocolError& e) {
      // Deeper or longer than the limits only when the request was too.
      if (req.params.size() <= limits.max_array)
        throw FuzzFailure(std::string("an encoded request fails the scanner: ") + e.what());
      return;
    }
    Check(n == again.size(), "the scanner does not end an encoded request at its end");
  }
  net::Request back = net::DecodeRequest(again);
  Check(back.id == req.id && back.method == req.method, "id or method changes on the way back");
  Check(back.params.size() == req.params.size(), "parameter count changes on the way back");
  for (size_t i = 0; i < req.params.size(); ++i) CheckSameValue(req.params[i], back.params[i], "parameter");
}

void CheckResponseRoundTrip(const net::Response& resp) {
  std::string again;
  if (resp.failed) {
    std::string utf8;
    try {
      // The response holds its text in CP1252 while EncodeError takes UTF-8, so it is converted
      // first; the decoded copy is then compared in CP1252 again.
      utf8 = rtl::Cp1252ToUtf8(resp.error_message);
    } catch (const rtl::Exception&) {
      return;  // a text kept as it came, not CP1252
    }
    net::EncodeError(again, resp.id, resp.error_code, utf8);
    net::Response back = net::DecodeResponse(std::string_view(again));
    Check(back.failed && back.id == resp.id && back.error_code == resp.error_code &&
              back.error_message == resp.error_message,
          "an error changes on the way back");
    return;
  }
  net::EncodeResult(again, resp.id, resp.result);
  if (resp.result.type() == db::Variant::Type::kArray && !resp.result.AsArray().empty() &&
      resp.result.AsArray().back().type() == db::Variant::Type::kBytes) {
    const std::vector<db::Variant>& items = resp.result.AsArray();
    // The same result with its last byte array in parts, cut in three.
    const std::string& bytes = items.back().AsString();
    // Seven bytes give n = 3 and parts of 3, 3 and 1. Each part starts with four bytes of "head"
    // and an offset of 4, so a sender that ignores the offset puts foreign bytes into the result.
    // An empty byte array gives no parts.
    std::vector<net::AnswerPart> parts;
    for (size_t at = 0, n = bytes.size() / 3 + 1; at < bytes.size(); at += n)
      parts.push_back(net::AnswerPart{"head" + bytes.substr(at, n), 4});
    std::string head;
    std::vector<net::AnswerPart> sent = net::EncodeAnswer(
        head, resp.id, net::Answer(std::vector<db::Variant>(items.begin(), items.end() - 1), std::move(parts)));
    // Joins the parts as they would go out, each from its own offset; the whole must equal the
    // plain encoding byte for byte.
    for (const net::AnswerPart& p : sent) head.append(p.bytes, p.from, std::string::npos);
    Check(head == again, "a result sent with its bytes in parts is other bytes");
  }
  net::Response back = net::DecodeResponse(std::string_view(again));
  Check(!back.failed && back.id == resp.id, "a result comes back as an error or with another id");
  CheckSameValue(resp.result, back.result, "result");
}

// Plays the server's side of a connection: bytes arrive in chunks, and requests are decoded as
// soon as they are whole. Several may sit in one buffer, and one may need many chunks. The first
// protocol error ends the stream, because after it the start of the next message is unknown.
void ServerSide(Delivery& d, const net::DecodeLimits& limits) {
  net::FrameScanner scanner(limits);
  std::string in;
  size_t fed = 0;
  while (fed < d.stream.size()) {
    size_t n = d.NextChunk(d.stream.size() - fed);
    in.append(d.stream.data() + fed, n);
    fed += n;
    // Every whole request in the buffer, as the connection serves them.
    while (in.size() >= scanner.Need()) {
      size_t length;
      try {
        length = ScanChecked(scanner, limits, in);
      } catch (const net::EProtocolError&) {
        return;  // the connection is dropped
      }
      // The request is incomplete, so control goes back to the outer loop for the next chunk.
      if (length == 0) break;
      try {
        net::Request req = net::DecodeRequest(std::string_view(in.data(), length));
        CheckRequestRoundTrip(req, limits);
      } catch (const net::EProtocolError&) {
        return;
      }
      // Done after the decoding, which reads from this buffer. The scanner must be reset with it,
      // since its progress belongs to the message just removed and ScanChecked compares it with a
      // fresh one.
      in.erase(0, length);
      scanner.Reset();
    }
  }
}

// Plays the client's side, which expects one answer and stops after it. Unlike ServerSide it takes
// its limits from kClientLimits, and bytes beyond the answer end the run instead of starting
// another message.
void ClientSide(Delivery& d) {
  const net::DecodeLimits& limits = net::kClientLimits;
  net::FrameScanner scanner(limits);
  std::string in;
  size_t fed = 0;
  while (fed < d.stream.size()) {
    size_t n = d.NextChunk(d.stream.size() - fed);
    in.append(d.stream.data() + fed, n);
    fed += n;
    if (in.size() < scanner.Need()) continue;
    size_t length;
    try {
      length = ScanChecked(scanner, limits, in);
    } catch (const net::EProtocolError&) {
      return;
    }
    if (length == 0) continue;
    if (in.size() > length) return;  // bytes after the answer: the client drops the connection
    net::Response resp;
    try {
      // The length equals the buffer's size here, so the whole buffer is the answer.
      resp = net::DecodeResponse(in);
    } catch (const net::EProtocolError&) {
      return;
    }
    CheckResponseRoundTrip(resp);
    // The answer of getCredCons: [failure, packet].
    if (resp.result.type() == db::Variant::Type::kArray && resp.result.AsArray().size() == 2 &&
        resp.result.AsArray()[1].type() == db::Variant::Type::kBytes) {
      db::TClientDataSet ds;
      try {
        // Bytes that are no valid packet may be refused; what the dataset does accept has to be
        // readable throughout.
        ds.SetData(resp.result.AsArray()[1]);
      } catch (const db::EDatabaseError&) {
        return;
      }
      ReadEveryField(ds);
    }
    return;
  }
}

// ---- data packets --------------------------------------------------------------

// What the dataset holds before the packet under test: a bad packet must
// leave it as it was.
const std::string& FormerPacket() {
  // Values go in row by row in field order: ("antes", 7), then (null, -1). CheckFormerRows spells
  // out the same values, so the two change together.
  static const std::string packet = [] {
    db::PacketWriter w({{"NAME", db::FieldType::kString}, {"N", db::FieldType::kInteger}});
    w.AddString("antes");
    w.AddInteger(7);
    w.AddNull();
    w.AddInteger(-1);
    return w.Finish();
  }();
  return packet;
}

void CheckFormerRows(db::TClientDataSet& ds) {
  Check(ds.FieldCount() == 2 && ds.RecordCount() == 2, "a rejected packet changed the dataset's shape");
  // The rejected load may have moved the cursor, so the check starts from the first row itself.
  ds.First();
  Check(ds.Fields(0).AsString() == "antes" && ds.Fields(1).AsInteger() == 7 && ds.RecNo() == 0,
        "a rejected packet changed the former rows");
  ds.Next();
  Check(ds.Fields(0).IsNull() && ds.Fields(1).AsInteger() == -1, "a rejected packet changed the former rows");
}

// Writes the dataset's rows again with PacketWriter.
std::string Rewrite(db::TClientDataSet& ds) {
  std::vector<db::FieldDef> defs;
  for (size_t i = 0; i < ds.FieldCount(); ++i) defs.push_back({ds.Fields(i).FieldName(), ds.Fields(i).DataType()});
  db::PacketWriter w(defs);
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (size_t i = 0; i < ds.FieldCount(); ++i) {
      db::TField& f = ds.Fields(i);
      // Nulls are written before the switch, because the typed calls below need a value and a row
      // must still get one entry per field.
      if (f.IsNull()) {
        w.AddNull();
        continue;
      }
      db::Variant v = f.AsVariant();
      // The call has to match the type declared for the column in defs, so the field's type
      // decides and not the variant's.
      switch (f.DataType()) {
        case db::FieldType::kString:
          w.AddString(v.AsString());
          break;
        case db::FieldType::kInteger:
          w.AddInteger(v.AsInteger());
          break;
        case db::FieldType::kFloat:
          w.AddFloat(v.AsFloat());
          break;
        case db::FieldType::kDateTime:
          w.AddDateTime(v.AsDate());
          break;
      }
    }
  }
  return w.Finish();
}

// ---- date text -------------------------------------------------------------------

rtl::FormatSettings SettingsFor(uint8_t pick) {
  // Folds any byte onto four settings; 6 gives 6 % 4 = 2, year first with dashes. Cases 1 and 2
  // leave the other separators as FormatSettings starts them.
  rtl::FormatSettings s;
  switch (pick % 4) {
    case 0:  // Brazilian
      s.decimal_separator = ',', s.thousand_separator = '.', s.date_separator = '/';
      s.date_order = rtl::DateOrder::kDMY;
      break;
    case 1:
      s.date_order = rtl::DateOrder::kMDY;
      break;
    case 2:
      s.date_separator = '-', s.date_order = rtl::DateOrder::kYMD;
      break;
    default:
      s.decimal_separator = ',', s.thousand_separator = '.', s.date_separator = '.';
      s.date_order = rtl::DateOrder::kDMY;
      break;
  }
  return s;
}

}  // namespace

// ---- shared checks -----------------------------------------------------------

void CheckSameValue(const db::Variant& a, const db::Variant& b, const char* what) {
  using T = db::Variant::Type;
  // Empty and Null both travel as nil.
  T ta = a.type() == T::kEmpty ? T::kNull : a.type();
  // Both sides are mapped before the comparison, so Empty against Null passes, while Null against
  // an integer 0 is still a change of type.
  T tb = b.type() == T::kEmpty ? T::kNull : b.type();
  if (ta != tb) throw FuzzFailure(std::string(what) + ": type changes on the way back");
  switch (ta) {
    case T::kEmpty:
    case T::kNull:
      return;
    case T::kBoolean:
      Check(a.AsBoolean() == b.AsBoolean(), what);
      return;
    case T::kInteger:
      Check(a.AsInteger() == b.AsInteger(), what);
      return;
    case T::kFloat: {
      double x = a.AsFloat(), y = b.AsFloat();
      // Compares the bits: a NaN equals its own copy, which == would deny, and 0.0 differs from
      // -0.0, which == would let pass.
      Check(std::memcmp(&x, &y, sizeof x) == 0, what);
      return;
    }
    case T::kDate:
      CheckSameDate(a.AsDate(), b.AsDate(), what);
      return;
    case T::kString:
    case T::kBytes:
      Check(a.AsString() == b.AsString(), what);
      return;
    case T::kArray: {
      const auto& x = a.AsArray();
      const auto& y = b.AsArray();
      Check(x.size() == y.size(), what);
      // Arrays may nest, so the elements go through the same check, under the same name in the
      // message.
      for (size_t i = 0; i < x.size(); ++i) CheckSameValue(x[i], y[i], what);
      return;
    }
  }
}

void CheckSameDate(double a, double b, const char* what) {
  // A date-time travels as seconds and nanoseconds: at most a millisecond
  // may be lost on the way; more is a different time.
  constexpr double kMillisecond = 1.0 / 86400000.0;
  // Written as a negated <= so that a NaN on either side fails; with a plain > it would pass. The
  // values count days, hence the millisecond as a fraction of one.
  if (!(std::fabs(a - b) <= kMillisecond))
    throw FuzzFailure(std::string(what) + ": date-time " + std::to_string(a) + " comes back as " + std::to_string(b));
}

// Walks the dataset from its first row and leaves it past the last one, so a caller that goes on
// reading has to call First again.
void ReadEveryField(db::TClientDataSet& ds) {
  size_t rows = 0;
  for (ds.First(); !ds.Eof(); ds.Next(), ++rows) {
    Check(ds.RecNo() == rows, "RecNo does not follow Next");
    for (size_t i = 0; i < ds.FieldCount(); ++i) {
      db::TField& f = ds.Fields(i);
      std::string text = f.AsString();
      db::Variant v = f.AsVariant();
      Check(f.IsNull() == v.IsNull(), "IsNull and AsVariant disagree");
      if (f.IsNull()) Check(text.empty(), "a null reads as text");
      // Conversions a value may refuse: text that is no date or number, a
      // float past the integer range.
      try {
        (void)f.AsDateTime();
      } catch (const rtl::EConvertError&) {
        // Refusal depends on the column's type: numbers and date-times must convert, a null
        // included, and text alone may fail.
        Check(f.DataType() == db::FieldType::kString, "only text may fail to read as a date");
      }
      try {
        (void)f.AsFloat();
      } catch (const rtl::EConvertError&) {
        Check(f.DataType() == db::FieldType::kString, "only text may fail to read as a number");
      }
      try {
        (void)f.AsInteger();
      } catch (const rtl::EConvertError&) {
        // Wider than the two checks above, since a float or a date-time may also lie outside the
        // integer range; an integer column has no such excuse.
        Check(f.DataType() != db::FieldType::kInteger, "an integer fails to read as an integer");
      }
      if (f.DataType() == db::FieldType::kString && !f.IsNull())
        Check(text == v.AsString(), "AsString and AsVariant give other text");
    }
  }
  Check(rows == ds.RecordCount(), "Next does not visit every row");
  // Past the last row every field reads as null.
  for (size_t i = 0; i < ds.FieldCount(); ++i) Check(ds.Fields(i).IsNull(), "a field past the last row is not null");
  for (size_t i = 0; i < ds.FieldCount(); ++i) {
    db::TField* found = ds.FindField(ds.Fields(i).FieldName());
    // Compares names and not addresses, so a packet with two fields of one name passes whichever
    // of them is found.
    Check(found && found->FieldName() == ds.Fields(i).FieldName(), "FindField misses a field by its own name");
  }
}

// ---- entries -------------------------------------------------------------------

void RpcStream(const uint8_t* data, size_t size) {
  // The input starts with a byte of flags and a byte whose remainder by 8 is the number of chunk
  // sizes; the sizes follow, and the rest is the stream. Inputs too short for this header are
  // ignored.
  if (size < 2) return;
  const uint8_t flags = data[0];
  const size_t k = data[1] % 8;
  if (size < 2 + k) return;
  Delivery d;
  // Adding 1 turns the bytes 0-255 into sizes 1-256; a chunk of size 0 could keep the feeding
  // loops from ending.
  for (size_t i = 0; i < k; ++i) d.chunks.push_back(size_t{data[2 + i]} + 1);
  d.stream = std::string_view(reinterpret_cast<const char*>(data + 2 + k), size - 2 - k);
  if (flags & 1) {
    ClientSide(d);
    return;
  }
  net::DecodeLimits limits = net::kServerLimits;
  // The upper six bits give a limit from 8 to 512 bytes, so that short inputs reach the limit too:
  // flags of 14 give 14 >> 2 = 3 and a limit of 32.
  if (flags & 2) limits.max_message_bytes = static_cast<size_t>(flags >> 2) * 8 + 8;
  ServerSide(d, limits);
}

void Packet(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The settings belong to the process, and ReadEveryField converts text to dates and numbers
  // under them; fixing them makes a run depend on its input alone.
  rtl::SetFormatSettings(SettingsFor(0));
  db::TClientDataSet ds;
  ds.LoadFromPacket(FormerPacket());
  try {
    ds.LoadFromPacket(bytes);
  } catch (const db::EDatabaseError&) {
    // A refused load must leave the dataset untouched, so the rows loaded before it are checked
    // value by value.
    CheckFormerRows(ds);
    return;
  }
  ReadEveryField(ds);
  // What the dataset holds, written again and read back, is the same rows.
  // Rows without fields are more than PacketWriter can say (a row ends after
  // its last field's value): the reader may take such a packet or refuse it,
  // and only its fields are compared.
  db::TClientDataSet back;
  // Outside any try: a packet written by PacketWriter from accepted rows has to load, and an
  // exception here is a finding.
  back.LoadFromPacket(Rewrite(ds));
  if (ds.FieldCount() == 0) {
    Check(back.FieldCount() == 0 && back.RecordCount() == 0, "a packet of no fields is rewritten with some");
    return;
  }
  Check(back.FieldCount() == ds.FieldCount() && back.RecordCount() == ds.RecordCount(),
        "a rewritten packet has another shape");
  // Both datasets are rewound first, as the walks before have left ds past its last row; the equal
  // record counts checked above let ds.Eof end the loop for both.
  for (ds.First(), back.First(); !ds.Eof(); ds.Next(), back.Next()) {
    for (size_t i = 0; i < ds.FieldCount(); ++i) {
      Check(back.Fields(i).DataType() == ds.Fields(i).DataType() &&
                back.Fields(i).FieldName() == ds.Fields(i).FieldName(),
            "a rewritten packet has other fields");
      CheckSameValue(ds.Fields(i).AsVariant(), back.Fields(i).AsVariant(), "a rewritten packet's value");
    }
  }
}

// The first byte picks the regional settings and the rest is the text, so one text can be tried
// under different date orders. The settings are installed for the process because the date
// functions take none as an argument.
void DateText(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const rtl::FormatSettings settings = SettingsFor(data[0]);
  rtl::SetFormatSettings(settings);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  rtl::TDateTime got = -1;
  const bool ok = rtl::TryStrToDate(text, got);
  try {
    rtl::TDateTime strict = rtl::StrToDate(text);
    // The two parsers must agree on acceptance and on the value; the handler below covers the
    // other half, where StrToDate refuses.
    Check(ok, "StrToDate takes a text that TryStrToDate refuses");
    Check(strict == got, "StrToDate and TryStrToDate read other dates");
  } catch (const rtl::EConvertError&) {
    Check(!ok, "StrToDate refuses a text that TryStrToDate takes");
  }
  if (!ok) return;
  // The whole part of a date-time is the day and the fraction the time, so a plain date must equal
  // its floor.
  Check(got == std::floor(got), "a date text gives a time of day");
  int y, m, d;
  rtl::DecodeDate(got, y, m, d);
  Check(y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31, "a date out of the calendar");
  // The date written in the same settings reads back as the same date.
  const std::string shown = rtl::DateToStr(got);
  rtl::TDateTime again = -1;
  // Acceptance is tested first, so a text that DateToStr wrote and the parser refuses fails just
  // as one read as another day does.
  if (!rtl::TryStrToDate(shown, again) || again != got)
    throw FuzzFailure("'" + std::string(text) + "' reads as a date whose text '" + shown + "' reads otherwise");
}

}  // namespace fuzz

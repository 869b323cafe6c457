// Writes the fuzzers' seed corpus from real inputs: requests and answers made
// with the codec, packets made with PacketWriter, the form definitions of the
// tree, and date texts the screen meets.
// usage: fuzz_make_seeds SOURCE_DIR OUT_DIR   (OUT_DIR/<target>/<name>)
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "data/packet.h"
#include "data/variant.h"
#include "net/rpccodec.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"

namespace {

namespace fs = std::filesystem;
using db::FieldType;
using db::Variant;
using rtl::EncodeDate;
using rtl::EncodeTime;

// Set once by main before any seed function runs; Write builds each path from it.
fs::path out_dir;

// The folder is made first because ofstream creates no directories. Binary mode keeps newline
// bytes as they are, and a file of the same name is replaced, so a second run refreshes the seeds
// in place.
void Write(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(out_dir / target);
  std::ofstream(out_dir / target / name, std::ios::binary) << bytes;
}

// An RPC stream with its leading flags byte and chunk sizes.
std::string Stream(uint8_t flags, std::vector<uint8_t> chunks, const std::string& stream) {
  // A chunk byte holds the size less one: {0, 4, 16} delivers 1, 5 and 17 bytes, then starts over.
  // The entry takes the count modulo 8, so a list of eight or more sizes would be read wrongly.
  std::string s;
  s.push_back(static_cast<char>(flags));
  s.push_back(static_cast<char>(chunks.size()));
  for (uint8_t c : chunks) s.push_back(static_cast<char>(c));
  return s + stream;
}

// Values of bit 0 of the flags byte; other flag bits are or-ed onto them.
constexpr uint8_t kServer = 0, kClient = 1;

std::string CreditPacket(int rows) {
  // Rows have no markers here: the Add calls in the loop must follow the order and types of this
  // table, one call per field, or values land in the wrong column.
  std::vector<db::FieldDef> fields;
  const FieldType types[10] = {FieldType::kInteger, FieldType::kString,  FieldType::kInteger, FieldType::kString,
                               FieldType::kString,  FieldType::kInteger, FieldType::kString,  FieldType::kDateTime,
                               FieldType::kString,  FieldType::kFloat};
  for (int i = 0; i < 10; ++i) fields.push_back({services::kCreditColumns[i], types[i]});
  db::PacketWriter w(fields);
  for (int r = 0; r < rows; ++r) {
    // Cycles through 10, 11, 12, so from the fourth row on the values repeat.
    w.AddInteger(10 + r % 3);
    w.AddString(r % 2 ? "Mercado S\xE3o Jo\xE3o" : "Padaria Cora\xE7\xE3o");
    w.AddInteger(1000 + r);
    w.AddString("0000" + std::to_string(r));
    // Only the third row has a null here, so a packet needs at least three rows to contain one.
    if (r == 2)
      w.AddNull();
    else
      w.AddString("Jos\xE9 da Silva \x80");
    w.AddInteger(r % 4);
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the d
    // would become part of the escape.
    w.AddString(
        "Cr\xE9"
        "dito");
    // The row number feeds both the day and the milliseconds: row 3 gives 4 March 2008,
    // 14:30:05.333. Row 10 would ask for 1110 milliseconds, so keep to ten rows at most.
    w.AddDateTime(EncodeDate(2008, 3, 1 + r) + EncodeTime(14, 30, 5, r * 111));
    w.AddString(r % 2 ? "D" : "C");
    w.AddFloat(r % 2 ? -12.5 : 1234.56 + r);
  }
  return w.Finish();
}

void RpcSeeds() {
  std::string open, call, both;
  net::EncodeRequest(open, 1, "open", {Variant(services::kExportCredConsServer)});
  net::EncodeRequest(call, 2, services::kGetCredCons,
                     {Variant::FromDate(EncodeDate(2008, 3, 1)), Variant::FromDate(EncodeDate(2008, 3, 31))});
  // Two requests back to back, so a chunk can hold the end of one and the start of the next.
  both = open + call;
  Write("rpc", "open", Stream(kServer, {}, open));
  Write("rpc", "getcredcons", Stream(kServer, {}, call));
  Write("rpc", "open_then_call_in_chunks", Stream(kServer, {0, 4, 16}, both));
  // A single size of one byte, used over and over, delivers the request byte by byte.
  Write("rpc", "bytewise", Stream(kServer, {0}, call));
  // The flags are 0 + 2 + 16 = 18: bit 1 turns the limit on, and 18 >> 2 = 4 makes it 4 * 8 + 8 =
  // 40 bytes.
  Write("rpc", "small_limit", Stream(kServer | 2 | (4 << 2), {}, call));

  std::string values;
  // The id is the largest 32-bit unsigned number. The integers outgrow one width after another:
  // 200 passes a signed byte, 70000 passes 16 bits and 5000000000 passes 32. The byte value needs
  // its explicit length because it starts with a zero byte. The dates include both ends of the
  // years 1 to 9999.
  net::EncodeRequest(values, 4294967295u, "m\xC3\xA9todo",
                     {Variant::Null(), Variant(true), Variant(false), Variant(int64_t{-1}), Variant(int64_t{200}),
                      Variant(int64_t{-200}), Variant(int64_t{70000}), Variant(int64_t{-70000}),
                      Variant(int64_t{5000000000}), Variant(int64_t{-5000000000}), Variant(0.1), Variant(-0.0),
                      Variant("Cora\xE7\xE3o \x80"), Variant::FromBytes(std::string("\0\x01\xff", 3)),
                      Variant(std::vector<Variant>{Variant(int64_t{1}), Variant(std::vector<Variant>{Variant("x")})}),
                      Variant::FromDate(EncodeDate(1, 1, 1)), Variant::FromDate(EncodeDate(9999, 12, 31)),
                      Variant::FromDate(EncodeDate(1899, 12, 30) + EncodeTime(12, 0, 0, 1))});
  Write("rpc", "every_kind_of_value", Stream(kServer, {2, 9}, values));
  // Without its last three bytes the request never completes.
  Write("rpc", "truncated", Stream(kServer, {}, call.substr(0, call.size() - 3)));
  // The length is passed because the literal holds a zero byte; without it the string would end
  // after the first byte. The two streams below need theirs for the same reason.
  Write("rpc", "bad_byte", Stream(kServer, {}, std::string("\x94\x00\x01\xc1", 4)));
  Write("rpc", "huge_array", Stream(kServer, {}, std::string("\x94\x00\x01\xa1m\xdd\xff\xff\xff\xff", 10)));
  Write("rpc", "deep",
        Stream(kServer, {}, std::string("\x94\x00\x01\xa1m\x91\x91\x91\x91\x91\x91\x91\x91\x91\xc0", 15)));

  std::string answer, error, bare;
  // The result is a pair, a text and then the packet as raw bytes, so a whole packet travels
  // nested in the stream. Four rows are enough to include the null one.
  net::EncodeResult(answer, 2, Variant(std::vector<Variant>{Variant(""), Variant::FromBytes(CreditPacket(4))}));
  Write("rpc", "answer_with_packet", Stream(kClient, {}, answer));
  Write("rpc", "answer_in_chunks", Stream(kClient, {7, 0, 200}, answer));
  std::string failed;
  net::EncodeResult(
      failed, 2, Variant(std::vector<Variant>{Variant("Falha no banco: tabela MOVEXTCONS"), Variant::FromBytes("")}));
  Write("rpc", "answer_failure", Stream(kClient, {}, failed));
  net::EncodeError(error, 3, -32601, "no method 'getCredCon'");
  Write("rpc", "error", Stream(kClient, {}, error));
  // The client reads one answer, so here a second one is left over behind it.
  Write("rpc", "answer_then_more", Stream(kClient, {}, error + error));
  std::string ok;
  net::EncodeResult(ok, 1, Variant(true));
  Write("rpc", "open_answer", Stream(kClient, {}, ok));
}

void PacketSeeds() {
  Write("packet", "credit_month", CreditPacket(6));
  // No rows, only the field definitions.
  Write("packet", "credit_empty", CreditPacket(0));
  {
    // Each row repeats one text in three string fields, so every conversion meets every text,
    // among them a day that does not exist and numbers with a decimal comma.
    db::PacketWriter w({{"D", FieldType::kString}, {"F", FieldType::kString}, {"I", FieldType::kString}});
    for (const char* t : {"05/03/2008", "31/02/2008", "1,5", "-0,25e3", "12", " 7 ", "", "x"}) {
      w.AddString(t);
      w.AddString(t);
      w.AddString(t);
    }
    Write("packet", "text_to_convert", w.Finish());
  }
  {
    db::PacketWriter w({{"F", FieldType::kFloat}, {"T", FieldType::kDateTime}, {"N", FieldType::kInteger}});
    // 9.3e18 lies just above the largest 64-bit integer, about 9.22e18, and 2.675 has no exact
    // binary form, which matters when it is rounded.
    const double floats[] = {0.0, -0.0, 1e300, -1e-300, 9.3e18, 2.675};
    for (double f : floats) {
      w.AddFloat(f);
      w.AddDateTime(EncodeDate(2008, 2, 29) + EncodeTime(23, 59, 59, 999));
      w.AddInteger(INT64_MIN);
    }
    // One null per field completes a seventh row after the six above.
    w.AddNull();
    w.AddNull();
    w.AddNull();
    Write("packet", "extremes", w.Finish());
  }
  {
    db::PacketWriter w({});
    Write("packet", "no_fields", w.Finish());
  }
  {
    db::PacketWriter w({{"S", FieldType::kString}});
    // Both lengths are above 255, more than a single byte can count.
    w.AddString(std::string(300, 'a'));
    w.AddString(std::string(2000, '\xE9'));
    Write("packet", "long_strings", w.Finish());
  }
}

// A file that cannot be opened reads as an empty string, which FormSeeds then reports as having no
// definition.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the head "@Class [: Base] {" of a definition lies, past the comments;
// false when there is none.
bool FindHead(const std::string& text, size_t& begin, size_t& end, std::string& base) {
  // On success begin is the index of the @ and end is one past the brace. For a comment line of
  // five characters, newline included, followed by "@A : B {", begin is 5, end is 13 and base is
  // "B". After false the outputs must not be used.
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "//") == 0) {
      // Stops on the newline, which the increment below steps over. Skipping the whole line keeps
      // an @ inside a comment from being taken for the head.
      i = text.find('\n', i);
      if (i == std::string::npos) return false;
    } else if (text[i] == '@') {
      begin = i;
      end = text.find('{', i);
      if (end == std::string::npos) return false;
      std::string head = text.substr(i, end - i);
      size_t colon = head.find(':');
      // Cleared first, so a head without a colon yields no base.
      base.clear();
      if (colon != std::string::npos)
        for (char c : head.substr(colon + 1))
          if (c != ' ' && c != '\t' && c != '\n') base += c;
      ++end;
      return true;
    }
    ++i;
  }
  return false;
}

void FormSeeds(const fs::path& source) {
  // The definitions as written, with the head naming the fuzz class: over
  // the base form when they were, alone otherwise.
  const char* files[] = {"clientpkg/frmrotigeral.form",
                         "clientpkg/testdata/amostra.form",
                         "Cli_zmt07720/expconssite.form",
                         "host/testmodules/testemodulo.form",
                         "platform/forms/testdata/sampleroot.form",
                         "platform/forms/testdata/samplederived.form",
                         "platform/forms/testdata/badsyntax.form",
                         "platform/forms/testdata/badvalue.form",
                         "platform/forms/testdata/badparent.form",
                         "platform/forms/testdata/badproperty.form"};
  for (const char* f : files) {
    std::string text = ReadAll(source / f);
    size_t begin, end;
    std::string base;
    if (!FindHead(text, begin, end, base)) {
      std::cerr << "fuzz_make_seeds: no definition in " << f << "\n";
      continue;
    }
    // The new head brings its own brace and end lies past the old one, so exactly one remains. Any
    // other base is dropped.
    const char* head = base == "TfrmRotiGeral" ? "@TfrmFuzz : TfrmRotiGeral {" : "@TfrmFuzz {";
    text = text.substr(0, begin) + head + text.substr(end);
    // Only the file name is kept, so names in the list must differ even across folders, or a later
    // seed replaces an earlier one.
    Write("form", fs::path(f).filename().string(), text);
  }
}

void DateSeeds() {
  struct {
    const char* name;
    char settings;
    const char* text;
  } dates[] = {
      {"br_full", 0, "05/03/2008"},   {"br_short", 0, "5/3/08"},          {"br_leap", 0, "29/02/2008"},
      {"br_no_day", 0, "31/02/2008"}, {"br_blank_mask", 0, "  /  /    "}, {"br_slashes", 0, "//"},
      {"br_partial", 0, "12/0/"},     {"br_first", 0, "01/01/0001"},      {"br_last", 0, "31/12/9999"},
      {"br_day_month", 0, "5/3"},     {"mdy", 1, "03/05/2008"},           {"ymd", 2, "2008-03-05"},
      {"dots", 3, "05.03.2008"},      {"br_padded", 0, " 05/03/2008 "},
  };
  // The settings byte is built as a one-character string because it may be zero, which would end a
  // C string: "br_full" becomes 11 bytes, a zero and ten characters.
  for (const auto& d : dates) Write("date", d.name, std::string(1, d.settings) + d.text);
  struct {
    const char* name;
    const char* text;
  } typed[] = {{"digits", "05032008"},   {"with_slashes", "05/03/2008"}, {"no_day", "31022008"},
               {"partial", "12/0"},      {"leap", "29022008"},           {"empty", ""},
               {"letters", "ab/cd/efgh"}};
  // No settings byte here: the DateEdit entry sets the Brazilian format itself and takes all bytes
  // as text.
  for (const auto& t : typed) Write("dateedit", t.name, t.text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_make_seeds SOURCE_DIR OUT_DIR\n";
    return 2;
  }
  out_dir = argv[2];
  RpcSeeds();
  PacketSeeds();
  FormSeeds(argv[1]);
  DateSeeds();
  return 0;
}

/*
 * Turns the loosely typed array a server call returns into either a packet or an exception, and
 * holds two small helpers for checking blank text and reporting errors. CheckResultServ tests the
 * answer from the outside in, so that no element is read before its presence and type are known.
 * When it has to raise a failure that carries a code, WordedFailure tries to build the text from
 * this package's resources. An empty result there means the server's own text is used, so an
 * unfamiliar code still reaches the operator.
 */
#include "clientpkg/consist.h"

#include "clientpkg/pkgconsts.h"
#include "forms/dialogs.h"
#include "rtl/exceptions.h"
#include "rtl/formatsettings.h"
#include "rtl/resources.h"
#include "rtl/sysutils.h"

EServerAnswer::~EServerAnswer() = default;

// The separator is read on each call, so a change of regional settings takes effect at once. A
// mask's underscore counts as typed text.
bool EmptyString(const std::string& text) {
  char sep = rtl::GetFormatSettings().date_separator;
  for (char c : text)
    if (c != ' ' && c != sep) return false;
  return true;
}

// The box comes before the throw because EAbort ends the action silently; the operator would
// otherwise see nothing.
void MensErro(const std::string& text, bool abort) {
  forms::MessageDlg(text, forms::mtError, {forms::mbOK}, 0);
  if (abort) throw rtl::EAbort(text);
}

namespace {

// A database's kind as an operator reads it.
std::string KindName(const std::string& kind) {
  if (kind == "sqlite") return "SQLite";
  if (kind == "postgresql") return "PostgreSQL";
  return kind;
}

// Seconds of a limit with the regional decimal separator: 30, 0,5.
std::string SecondsText(const db::Variant& v) { return rtl::FormatFloat("0.###", v.AsFloat()); }

bool IsNumber(const db::Variant& v) {
  return v.type() == db::Variant::Type::kInteger || v.type() == db::Variant::Type::kFloat;
}

// The failure [code, [values...]] worded from this package's texts in the
// operator's language; "" for a code this client does not know, or values
// not of its shape (the server's own text is shown then).
std::string WordedFailure(const db::Variant& coded) {
  using Type = db::Variant::Type;
  namespace res = clientpkg::res;
  // Each type is tested before its accessor is used, so a malformed code falls back to the
  // server's text rather than hiding the failure behind a second error.
  if (coded.type() != Type::kArray || coded.AsArray().size() != 2) return "";
  const db::Variant& code = coded.AsArray()[0];
  const db::Variant& values = coded.AsArray()[1];
  if (code.type() != Type::kString || values.type() != Type::kArray) return "";
  const std::string& c = code.AsString();
  const std::vector<db::Variant>& a = values.AsArray();
  if (c == "unplaced_dates" && a.size() == 1 && a[0].type() == Type::kInteger) {
    long long n = a[0].AsInteger();
    return rtl::FmtLoadStr(n == 1 ? res::SServerUnplacedOne : res::SServerUnplacedMany, {n});
  }
  if (c == "memory_full" && a.size() == 1 && a[0].type() == Type::kInteger)
    return rtl::FmtLoadStr(res::SServerMemoryFull, {static_cast<long long>(a[0].AsInteger())});
  if (c == "answer_too_large" && a.size() == 1 && a[0].type() == Type::kInteger)
    return rtl::FmtLoadStr(res::SServerAnswerTooLarge, {static_cast<long long>(a[0].AsInteger())});
  // These codes carry a database kind and a limit: "took_longer" with ["postgresql", 0.5] passes
  // "PostgreSQL" and, under a comma separator, "0,5".
  if (a.size() == 2 && a[0].type() == Type::kString && IsNumber(a[1])) {
    const rtl::ResString* text = c == "took_longer"       ? &res::SServerTookLonger
                                 : c == "table_locked"    ? &res::SServerTableLocked
                                 : c == "database_locked" ? &res::SServerDatabaseLocked
                                                          : nullptr;
    if (text) return rtl::FmtLoadStr(*text, {KindName(a[0].AsString()), SecondsText(a[1])});
  }
  return "";
}

}  // namespace

db::Variant CheckResultServ(const db::Variant& answer, bool raise_failure, int packet_offset) {
  using Type = db::Variant::Type;
  const std::string what = rtl::LoadResString(clientpkg::res::SServerAnswer);
  if (answer.type() != Type::kArray)
    throw EServerAnswer(rtl::FmtLoadStr(clientpkg::res::SAnswerIsNot, {what, db::Variant::TypeName(answer.type())}));
  const auto& items = answer.AsArray();
  // The negative test is needed: an offset of -1 would ask for one element only and then take
  // items[0], the failure text, as the packet.
  if (packet_offset < 0 || items.size() < static_cast<size_t>(2 + packet_offset))
    throw EServerAnswer(
        rtl::FmtLoadStr(clientpkg::res::SAnswerHasElements, {what, static_cast<long long>(items.size())}));
  const db::Variant& failure = items[0];
  if (failure.type() != Type::kString)
    throw EServerAnswer(
        rtl::FmtLoadStr(clientpkg::res::SAnswerFailureType, {what, db::Variant::TypeName(failure.type())}));
  if (!failure.AsString().empty()) {
    if (raise_failure) {
      // A coded failure (the third element, when the connection asked for
      // it) is worded here, in the operator's language.
      std::string worded = items.size() > 2 ? WordedFailure(items[2]) : "";
      throw rtl::Exception(worded.empty() ? failure.AsString() : worded);
    }
    // The failure text is dropped here, so a caller passing false must test for the empty variant.
    return db::Variant();
  }
  const db::Variant& packet = items[1 + packet_offset];
  if (packet.type() != Type::kBytes)
    throw EServerAnswer(
        rtl::FmtLoadStr(clientpkg::res::SAnswerPacketType, {what, db::Variant::TypeName(packet.type())}));
  return packet;
}

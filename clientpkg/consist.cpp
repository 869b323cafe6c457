/*
 * Supplies the checks that screens run on typed text and on server answers. CheckResultServ goes
 * through array type, length, failure text and packet type in that order, each test relying on the
 * ones before. Message texts come from the resources, except those the caller or the server gives.
 */
#include "clientpkg/consist.h"

#include "clientpkg/pkgconsts.h"
#include "forms/dialogs.h"
#include "rtl/exceptions.h"
#include "rtl/formatsettings.h"
#include "rtl/resources.h"

EServerAnswer::~EServerAnswer() = default;

bool EmptyString(const std::string& text) {
  char sep = rtl::GetFormatSettings().date_separator;
  for (char c : text)
    if (c != ' ' && c != sep) return false;
  return true;
}

void MensErro(const std::string& text, bool abort) {
  forms::MessageDlg(text, forms::mtError, {forms::mbOK}, 0);
  if (abort) throw rtl::EAbort(text);
}

db::Variant CheckResultServ(const db::Variant& answer, bool raise_failure, int packet_offset) {
  using Type = db::Variant::Type;
  const std::string what = rtl::LoadResString(clientpkg::res::SServerAnswer);
  if (answer.type() != Type::kArray)
    throw EServerAnswer(rtl::FmtLoadStr(clientpkg::res::SAnswerIsNot, {what, db::Variant::TypeName(answer.type())}));
  const auto& items = answer.AsArray();
  // The sign is tested first because the cast to size_t would turn a negative sum into a huge
  // number. With packet_offset 1 at least three elements are needed, as the packet is then
  // items[2].
  if (packet_offset < 0 || items.size() < static_cast<size_t>(2 + packet_offset))
    throw EServerAnswer(
        rtl::FmtLoadStr(clientpkg::res::SAnswerHasElements, {what, static_cast<long long>(items.size())}));
  const db::Variant& failure = items[0];
  if (failure.type() != Type::kString)
    throw EServerAnswer(
        rtl::FmtLoadStr(clientpkg::res::SAnswerFailureType, {what, db::Variant::TypeName(failure.type())}));
  // Decided before the packet is looked at, so a failed call may carry anything in its place.
  if (!failure.AsString().empty()) {
    if (raise_failure) throw rtl::Exception(failure.AsString());
    return db::Variant();
  }
  const db::Variant& packet = items[1 + packet_offset];
  if (packet.type() != Type::kBytes)
    throw EServerAnswer(
        rtl::FmtLoadStr(clientpkg::res::SAnswerPacketType, {what, db::Variant::TypeName(packet.type())}));
  return packet;
}

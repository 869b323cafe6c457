#include "clientpkg/consist.h"

#include "forms/dialogs.h"
#include "rtl/exceptions.h"
#include "rtl/formatsettings.h"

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
  const std::string what = "The application server's answer";
  if (answer.type() != Type::kArray)
    throw rtl::Exception(what + " is " + db::Variant::TypeName(answer.type()) +
                         ", not [failure, packet]");
  const auto& items = answer.AsArray();
  if (packet_offset < 0 || items.size() < static_cast<size_t>(2 + packet_offset))
    throw rtl::Exception(what + " has " + std::to_string(items.size()) +
                         " elements, not [failure, packet]");
  const db::Variant& failure = items[0];
  if (failure.type() != Type::kString)
    throw rtl::Exception(what + " has a failure of type " + db::Variant::TypeName(failure.type()) +
                         ", not String");
  if (!failure.AsString().empty()) {
    if (raise_failure) throw rtl::Exception(failure.AsString());
    return db::Variant();
  }
  const db::Variant& packet = items[1 + packet_offset];
  if (packet.type() != Type::kBytes)
    throw rtl::Exception(what + " has a packet of type " + db::Variant::TypeName(packet.type()) +
                         ", not Bytes");
  return packet;
}

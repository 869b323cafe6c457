#include "clientpkg/messages.h"

#include "forms/definition.h"

std::string TMessages::Msg(const std::string& key) const {
  for (const auto& line : messages_) {
    auto bar = line.find('|');
    if (bar != std::string::npos && line.compare(0, bar, key) == 0) return line.substr(bar + 1);
  }
  return "[missing message '" + key + "']";
}

bool TMessages::SetProperty(const std::string& name, const forms::DefValue& v) {
  if (name != "Messages") return forms::TComponent::SetProperty(name, v);
  SetMessages(v.AsStringList());
  return true;
}

namespace {
const forms::ComponentClassRegistrar<TMessages> kMessages("TMessages");
}

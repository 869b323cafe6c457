/*
 * Looks up operator texts by key in lines read from the form definition.
 */
#include "clientpkg/messages.h"

#include "forms/definition.h"
#include "forms/properties.h"

std::string TMessages::Msg(const std::string& key) const {
  for (const auto& line : messages_) {
    auto bar = line.find('|');
    // The whole part before the first bar must equal the key. Later bars belong to the text, so
    // A|b|c gives b|c for A.
    if (bar != std::string::npos && line.compare(0, bar, key) == 0) return line.substr(bar + 1);
  }
  return "[missing message '" + key + "']";
}

const forms::PropertyTable& TMessages::Properties() const {
  static const forms::PropertyTable table(
      &forms::TComponent::Properties(),
      {forms::props::StringList<TMessages>("Messages", &TMessages::Messages, &TMessages::SetMessages)});
  return table;
}

namespace {
const forms::ComponentClassRegistrar<TMessages> kMessages("TMessages");
}

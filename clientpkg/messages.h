// TMessages: a screen's table of operator texts, one "key|text" line each.
#pragma once

#include <string>
#include <vector>

#include "clientpkg/export.h"
#include "forms/object.h"

class CLIENTPKG_API TMessages : public forms::TComponent {
 public:
  explicit TMessages(forms::TComponent* owner) : forms::TComponent(owner) {}
  const std::vector<std::string>& Messages() const { return messages_; }
  void SetMessages(std::vector<std::string> lines) { messages_ = std::move(lines); }
  /// The text after the bar of the first line whose key is `key` (CP1252,
  /// exact spelling). A missing key gives "[missing message 'KEY']", so the
  /// operator sees which text is missing instead of nothing.
  std::string Msg(const std::string& key) const;
  const forms::PropertyTable& Properties() const override;

 private:
  std::vector<std::string> messages_;
};

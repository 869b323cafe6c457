// Test support: a library's resource file checked against its declared texts.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rtl/resources.h"
#include "rtl/sysutils.h"

namespace testing_support {

/// What is wrong with a library's resource file in the tree (relative to
/// $DESK_SOURCE_DIR) against its declared texts: a text it lacks, one it has
/// that is not declared, or one whose %-directives take other arguments
/// than the English (rtl::FormatArgKinds).
/// Empty when it matches.
template <size_t N>
std::vector<std::string> ResourceFileProblems(const rtl::ResString* const (&declared)[N], const std::string& file) {
  // As the resources check a text when they find it (the English is
  // trusted): the same arguments, or none when a directive is broken.
  auto directives = [](const std::string& text) {
    std::string kinds;
    return rtl::FormatArgKinds(text, kinds) ? kinds : "(a broken directive)";
  };
  const char* top = getenv("DESK_SOURCE_DIR");
  std::string path = std::string(top ? top : ".") + "/" + file;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  std::vector<std::string> problems;
  if (!in) return {path + ": cannot be read"};
  auto texts = rtl::ParseResourceText(all.str(), path);
  for (const rtl::ResString* r : declared) {
    auto it = texts.find(r->id);
    if (it == texts.end()) {
      problems.push_back(std::string(r->id) + ": no translation");
      continue;
    }
    if (directives(it->second) != directives(r->text))
      problems.push_back(std::string(r->id) + ": directives differ from '" + r->text + "'");
    texts.erase(it);
  }
  for (const auto& [id, text] : texts) problems.push_back(id + ": not a declared text");
  return problems;
}

}  // namespace testing_support

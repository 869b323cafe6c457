/*
 * Translates between colour names and values by a linear search of one table, used in both
 * directions. A name outside the table is refused, while a value outside it still gets a text, in
 * hex.
 */
#include "forms/types.h"

#include <cstdio>

namespace forms {

namespace {

struct NamedColor {
  const char* name;
  TColor color;
};

// If two entries had the same value, ColorToName would give the first.
const NamedColor kColors[] = {{"clBlack", clBlack},         {"clMaroon", clMaroon},
                              {"clGreen", clGreen},         {"clOlive", clOlive},
                              {"clNavy", clNavy},           {"clPurple", clPurple},
                              {"clTeal", clTeal},           {"clGray", clGray},
                              {"clSilver", clSilver},       {"clRed", clRed},
                              {"clLime", clLime},           {"clYellow", clYellow},
                              {"clBlue", clBlue},           {"clFuchsia", clFuchsia},
                              {"clAqua", clAqua},           {"clWhite", clWhite},
                              {"clWindow", clWindow},       {"clWindowText", clWindowText},
                              {"clHighlight", clHighlight}, {"clHighlightText", clHighlightText},
                              {"clBtnFace", clBtnFace},     {"clGrayText", clGrayText},
                              {"clBtnText", clBtnText},     {"clInfoText", clInfoText},
                              {"clInfoBk", clInfoBk},       {"clNone", clNone},
                              {"clDefault", clDefault}};

}  // namespace

bool ColorFromName(std::string_view name, TColor& out) {
  for (const auto& c : kColors) {
    // The match is exact, case included.
    if (name == c.name) {
      out = c.color;
      return true;
    }
  }
  // On failure out keeps its former value.
  return false;
}

std::string ColorToName(TColor color) {
  for (const auto& c : kColors)
    if (c.color == color) return c.name;
  // Room for the dollar sign, eight digits and the terminator. The value 258 becomes $00000102,
  // and the cast prints a negative one as its bit pattern.
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%08X", static_cast<unsigned>(color));
  return buf;
}

}  // namespace forms

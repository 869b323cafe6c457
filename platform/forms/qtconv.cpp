/*
 * Converts text, colours and fonts between the forms layer's types and Qt's. Text passes through
 * UTF-16, which both sides share, and each function stands alone apart from the font conversion,
 * which converts its name with ToQString.
 */
#include "forms/qtconv.h"

#include "rtl/cp1252.h"

namespace forms {

QString ToQString(std::string_view cp1252) {
  // QString copies the characters, so the buffer may end with this call.
  std::u16string u = rtl::Cp1252ToUtf16(cp1252);
  return QString(reinterpret_cast<const QChar*>(u.data()), static_cast<qsizetype>(u.size()));
}

std::string FromQString(const QString& text) {
  return rtl::Utf16ToCp1252(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
}

QColor ToQColor(TColor color) {
  // A system colour is an index, not a mix of channels, so it gets a fixed colour here.
  if (color & kSystemColorFlag) {
    switch (color) {
      case clWindow:
        return QColor(0xFF, 0xFF, 0xFF);
      case clWindowText:
      case clBtnText:
      case clInfoText:
        return QColor(0, 0, 0);
      case clHighlight:
        return QColor(0x00, 0x78, 0xD7);
      case clHighlightText:
        return QColor(0xFF, 0xFF, 0xFF);
      case clBtnFace:
        return QColor(0xF0, 0xF0, 0xF0);
      case clGrayText:
        return QColor(0x6D, 0x6D, 0x6D);
      case clInfoBk:
        return QColor(0xFF, 0xFF, 0xE1);
      default:
        return QColor(0xF0, 0xF0, 0xF0);
    }
  }
  // Red is the low byte: 0x00FF0000 gives pure blue.
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QFont ToQFont(const TFont& font) {
  // The classic dialog font is rarely installed; a sans face of the same
  // size keeps the layout.
  static const bool substituted = [] {
    QFont::insertSubstitutions("MS Sans Serif", {"DejaVu Sans", "Liberation Sans", "Sans Serif"});
    QFont::insertSubstitutions("Tahoma", {"DejaVu Sans", "Liberation Sans", "Sans Serif"});
    return true;
  }();
  (void)substituted;
  QFont f(ToQString(font.Name));
  // A height of -11 gives 11 pixels. A positive one is cut to four fifths, 16 to 12; 1 would round
  // to 0 and stays 1. Zero leaves Qt's default size.
  if (font.Height < 0)
    f.setPixelSize(-font.Height);
  else if (font.Height > 0)
    f.setPixelSize(font.Height * 4 / 5 > 0 ? font.Height * 4 / 5 : font.Height);
  f.setBold(font.Style.Contains(fsBold));
  f.setItalic(font.Style.Contains(fsItalic));
  f.setUnderline(font.Style.Contains(fsUnderline));
  f.setStrikeOut(font.Style.Contains(fsStrikeOut));
  return f;
}

}  // namespace forms

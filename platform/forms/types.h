// Value types of the forms layer: colours, fonts, cursors, the styles and
// actions of forms, and the event slot that definitions bind by handler name.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "rtl/export.h"

namespace forms {

class TObject;

/// A colour: 0x00BBGGRR for a plain colour; a system colour has the top bit
/// set and names a role of the palette (resolved when shown).
using TColor = int32_t;
constexpr TColor kSystemColorFlag = static_cast<TColor>(0x80000000u);
constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080, clNavy = 0x800000,
                 clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080, clSilver = 0xC0C0C0, clRed = 0x0000FF,
                 clLime = 0x00FF00, clYellow = 0x00FFFF, clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00,
                 clWhite = 0xFFFFFF;
constexpr TColor clWindow = kSystemColorFlag | 5, clWindowText = kSystemColorFlag | 8,
                 clHighlight = kSystemColorFlag | 13, clHighlightText = kSystemColorFlag | 14,
                 clBtnFace = kSystemColorFlag | 15, clGrayText = kSystemColorFlag | 17,
                 clBtnText = kSystemColorFlag | 18, clInfoText = kSystemColorFlag | 23,
                 clInfoBk = kSystemColorFlag | 24;
constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;

/// The colour of a name ("clBlue"); false when there is none of that name.
PLATFORM_API bool ColorFromName(std::string_view name, TColor& out);
/// "clBlue" for a named colour, else "$00BBGGRR".
PLATFORM_API std::string ColorToName(TColor color);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };

class TFontStyles {
 public:
  TFontStyles() = default;
  TFontStyles(std::initializer_list<TFontStyle> styles) {
    for (auto s : styles) Include(s);
  }
  bool Contains(TFontStyle s) const { return bits_ & (1u << s); }
  void Include(TFontStyle s) { bits_ |= 1u << s; }
  void Exclude(TFontStyle s) { bits_ &= ~(1u << s); }
  bool operator==(const TFontStyles& o) const { return bits_ == o.bits_; }
  bool operator!=(const TFontStyles& o) const { return bits_ != o.bits_; }

 private:
  unsigned bits_ = 0;
};

constexpr int ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, OEM_CHARSET = 255;

/// A control's font. Height is the character height in pixels, negative as
/// the definitions give it (-11 is 8 points at 96 pixels per inch).
struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;
  TFontStyles Style;
  TColor Color = clWindowText;
  int Charset = DEFAULT_CHARSET;
  bool operator==(const TFont& o) const {
    return Name == o.Name && Height == o.Height && Style == o.Style && Color == o.Color && Charset == o.Charset;
  }
  bool operator!=(const TFont& o) const { return !(*this == o); }
};

/// Screen cursors; the values are the ones the code can read back.
using TCursor = int;
constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4, crSizeAll = -22,
                  crHourGlass = -11, crNo = -18, crAppStart = -19, crHandPoint = -21, crSQLWait = -17;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

/// What a handler receives: the component that fired the event and, for a
/// close event, the close action it may change.
struct TEventArgs {
  TObject* Sender = nullptr;
  TCloseAction* Action = nullptr;
};
using THandler = std::function<void(TEventArgs&)>;

/// An event of a component: empty until a definition binds a handler name.
struct TEvent {
  THandler handler;
  std::string handler_name;
  explicit operator bool() const { return static_cast<bool>(handler); }
};

}  // namespace forms

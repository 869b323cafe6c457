// TDateEditPlus: a masked edit for a date in the regional short date format
// ("99/99/9999;1;_" for dd/mm/yyyy), with a calendar button. The mask holds
// four digits of year: a text given in code loses what has no place in it, as
// typing does, so the date read is always the date shown.
//   ValidDateColor  the text colour while the text is a real date
//   NomeSemana      the weekday names, Sunday first: the calendar's header and
//                   the field's tooltip for a valid date (else the regional
//                   order, "DD/MM/AAAA")
//   SaveTime        False: GetDate gives the date alone; True: with the time
//                   of day last given through SetDate
//   ButtonBitmap    the calendar button's picture
#pragma once

#include <string>
#include <vector>

#include "clientpkg/export.h"
#include "forms/controls.h"
#include "rtl/datetime.h"

class QAction;
class QCalendarWidget;

class CLIENTPKG_API TDateEditPlus : public forms::TCustomMaskEdit {
 public:
  explicit TDateEditPlus(forms::TComponent* owner);
  ~TDateEditPlus() override;

  /// Every position of the mask filled and the text a date that exists
  /// (31/02/2008 is none).
  bool IsDateValid() const;
  /// The date of the text; raises rtl::EConvertError naming the text when it
  /// is no date. Without SaveTime the time of day is 0.
  rtl::TDateTime GetDate() const;
  /// Shows `value` as regional date text (and keeps its time for SaveTime).
  void SetDate(rtl::TDateTime value);

  forms::TColor ValidDateColor() const { return valid_date_color_; }
  void SetValidDateColor(forms::TColor c);
  const std::vector<std::string>& NomeSemana() const { return nome_semana_; }
  /// Raises EPropertyError unless there are seven names.
  void SetNomeSemana(std::vector<std::string> names);
  bool SaveTime() const { return save_time_; }
  void SetSaveTime(bool v) { save_time_ = v; }
  const forms::TBitmap& ButtonBitmap() const { return button_bitmap_; }
  void SetButtonBitmap(const forms::TBitmap& b);

  /// The colour the text shows in now.
  forms::TColor TextColor() const;
  /// The weekday name of a valid date ("Quarta"), else "".
  std::string WeekdayName() const;
  /// Opens the calendar popup (what the button does); returns it.
  QWidget* ShowCalendar();
  QAction* CalendarButton() const { return button_; }
  /// A paste: a whole date in ISO form (2008-03-15) or in the regional form
  /// is that date; any other text goes in as typed.
  void PasteText(const std::string& cp1252);

  const forms::PropertyTable& Properties() const override;

 protected:
  void TextChanged() override;
  void ApplyFont() override;

 private:
  void UpdateLook();
  class Keys;
  Keys* keys_ = nullptr;
  QAction* button_;
  QWidget* popup_ = nullptr;
  forms::TColor valid_date_color_ = forms::clWindowText;
  std::vector<std::string> nome_semana_;
  bool save_time_ = false;
  double time_of_day_ = 0;
  forms::TBitmap button_bitmap_;
};

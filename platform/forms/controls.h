// Visual controls over Qt widgets, and the plain non-visual components.
// A control keeps every setting it was given so the code (and the tests) can
// read it back; the Qt widget shows it. Bounds are relative to the parent.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "data/clientdataset.h"
#include "forms/object.h"
#include "forms/types.h"
#include "rtl/export.h"

class QWidget;
class QLabel;
class QGroupBox;
class QFrame;
class QLineEdit;

namespace forms {

class TForm;
class TWinControl;

/// A small picture (a button's glyph). Definitions give it as XPM lines:
/// ["16 16 2 1", ". c None", "# c #000080", "................", ...].
class PLATFORM_API TBitmap {
 public:
  TBitmap() = default;
  explicit TBitmap(QImage image) : image_(std::move(image)) {}
  /// Raises EPropertyError when the lines are no picture.
  static TBitmap FromXpm(const std::vector<std::string>& lines);
  bool Empty() const { return image_.isNull(); }
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  const QImage& Image() const { return image_; }

 private:
  QImage image_;
};

class PLATFORM_API TControl : public TComponent {
 public:
  /// Takes ownership of `widget` (deleted with the control).
  TControl(TComponent* owner, QWidget* widget);
  ~TControl() override;

  QWidget* Widget() const { return widget_; }
  TWinControl* Parent() const { return parent_; }
  /// Places the control in `parent` (nullptr takes it out). Raises
  /// EPropertyError when `parent` holds no controls.
  virtual void SetParent(TWinControl* parent);
  /// The form this control is on (the control itself for a form), or nullptr.
  TForm* OwnerForm() const;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  void SetBounds(int left, int top, int width, int height);

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& cp1252);
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  /// Enabled here and in every parent.
  bool EnabledInChain() const;
  bool VisibleInChain() const;

  /// The background colour (the class's default until set).
  TColor Color() const { return color_set_ ? color_ : DefaultColor(); }
  void SetColor(TColor color);
  /// The font in effect: the parent's while ParentFont holds.
  const TFont& Font() const;
  void SetFont(const TFont& font);
  bool ParentFont() const { return parent_font_; }
  void SetParentFont(bool v);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& cp1252);

  const PropertyTable& Properties() const override;

 protected:
  virtual TColor DefaultColor() const { return clBtnFace; }
  virtual void ApplyBounds();
  virtual void ApplyCaption() {}
  virtual void ApplyColor();
  virtual void ApplyFont();
  /// The font changed here or in a parent whose font this control follows.
  void FontChanged();

 private:
  QPointer<QWidget> widget_;
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  std::string caption_, hint_;
  bool visible_ = true, enabled_ = true;
  TColor color_ = clBtnFace;
  bool color_set_ = false;
  TFont font_;
  bool parent_font_ = true;
  friend class TWinControl;
};

/// A control that can hold the focus (edits) or other controls (forms,
/// group boxes, panels). OnExit fires when the focus moves from it to another
/// control of the same form, as the form tracks it.
class PLATFORM_API TWinControl : public TControl {
 public:
  TWinControl(TComponent* owner, QWidget* widget);
  ~TWinControl() override;

  int TabOrder() const { return tab_order_; }
  void SetTabOrder(int v) { tab_order_ = v; }
  bool TabStop() const { return tab_stop_; }
  void SetTabStop(bool v) { tab_stop_ = v; }
  /// The widget that takes the keyboard focus, or nullptr for a container.
  virtual QWidget* FocusWidget() const { return nullptr; }
  /// The widget child controls are placed in, or nullptr when it holds none.
  virtual QWidget* ClientWidget() const { return nullptr; }
  /// Enabled and visible in the whole chain, and able to take the focus.
  bool CanFocus() const;
  /// Gives this control the focus. The control that had it on the same form
  /// gets its exit event first; if that handler raises, the focus stays.
  void SetFocus();
  /// This control is the form's ActiveControl.
  bool Focused() const;

  const std::vector<TControl*>& Controls() const { return controls_; }
  TEvent OnExit, OnEnter;

  const PropertyTable& Properties() const override;

 private:
  std::vector<TControl*> controls_;
  int tab_order_ = 0;
  bool tab_stop_ = true;
  friend class TControl;
};

/// A text. With AutoSize (the default) a caption or font set after loading
/// sizes it to the text; the bounds a definition gives are kept as given (and
/// read back so), the text is never cut off by them.
class PLATFORM_API TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool v);
  const PropertyTable& Properties() const override;

 protected:
  void ApplyCaption() override;
  void ApplyFont() override;
  void ApplyColor() override;
  void ApplyBounds() override;

 private:
  void AdjustSize();
  QLabel* label_;
  bool auto_size_ = true;
};

/// A frame with its caption on the frame's top line, as layouts are made for:
/// children are placed from the box's top-left corner, and the top line runs
/// through the middle of the caption's line of text (half its height down).
class PLATFORM_API TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* owner);
  QWidget* ClientWidget() const override;
  /// The area within the frame's lines, in the box's coordinates.
  QRect InsideFrame() const;
  /// Where the caption is drawn over the top line; empty without a caption.
  QRect CaptionRect() const;

 protected:
  void ApplyCaption() override;

 private:
  QGroupBox* box_;
};

enum TBevelCut { bvNone, bvLowered, bvRaised };

class PLATFORM_API TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* owner);
  QWidget* ClientWidget() const override;
  TBevelCut BevelOuter() const { return bevel_outer_; }
  void SetBevelOuter(TBevelCut v);
  const PropertyTable& Properties() const override;

 protected:
  void ApplyCaption() override;

 private:
  QFrame* frame_;
  QLabel* caption_label_;
  TBevelCut bevel_outer_ = bvRaised;
};

/// An edit with an optional input mask "mask;keep-literals;blank", e.g.
/// "99/99/9999;1;_" (9 digit, 0 digit required, L/l letter, A/a letter or
/// digit, C/c any character; '\' quotes the next one). Text is the text with
/// the blanks left out ("//" when nothing is typed in a date mask); EditText
/// the text as shown, blanks included ("__/__/____").
class PLATFORM_API TCustomMaskEdit : public TWinControl {
 public:
  explicit TCustomMaskEdit(TComponent* owner);
  ~TCustomMaskEdit() override;

  std::string Text() const;
  void SetText(const std::string& cp1252);
  std::string EditText() const;
  const std::string& EditMask() const { return edit_mask_; }
  void SetEditMask(const std::string& mask);
  bool ReadOnly() const;
  void SetReadOnly(bool v);
  /// The most characters the field takes; 0: no bound.
  int MaxLength() const;
  void SetMaxLength(int v);
  QLineEdit* LineEdit() const { return edit_; }
  QWidget* FocusWidget() const override;

  TEvent OnChange;
  const PropertyTable& Properties() const override;

 protected:
  TColor DefaultColor() const override { return clWindow; }
  void ApplyColor() override;
  /// The text changed (typed or set).
  virtual void TextChanged();

 private:
  QLineEdit* edit_;
  std::string edit_mask_;
};

class PLATFORM_API TMaskEdit : public TCustomMaskEdit {
 public:
  explicit TMaskEdit(TComponent* owner) : TCustomMaskEdit(owner) {}
};

/// A push button: takes the focus; OnClick when pressed.
class PLATFORM_API TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);
  ~TButton() override;
  QWidget* FocusWidget() const override { return Widget(); }
  TEvent OnClick;
  const PropertyTable& Properties() const override;

 protected:
  void ApplyCaption() override;
};

/// A flat tool button that never takes the focus, so pressing it leaves the
/// form's ActiveControl where it was; a caption and a glyph; OnClick.
class PLATFORM_API TSpeedButton : public TControl {
 public:
  explicit TSpeedButton(TComponent* owner);
  ~TSpeedButton() override;
  const TBitmap& Glyph() const { return glyph_; }
  void SetGlyph(const TBitmap& glyph);
  bool Flat() const { return flat_; }
  void SetFlat(bool v);
  /// A letter of the caption that Alt presses the button with (shown
  /// underlined); the button still takes no focus. "" for none.
  const std::string& Accelerator() const { return accelerator_; }
  void SetAccelerator(const std::string& letter);
  TEvent OnClick;
  const PropertyTable& Properties() const override;

 protected:
  void ApplyCaption() override;

 private:
  void ApplyLook();
  TBitmap glyph_;
  bool flat_ = true;
  std::string accelerator_;
};

/// Links data-aware controls to a dataset; nothing here shows data.
class PLATFORM_API TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner) : TComponent(owner) {}
  db::TClientDataSet* DataSet() const { return data_set_; }
  void SetDataSet(db::TClientDataSet* ds) { data_set_ = ds; }
  const PropertyTable& Properties() const override;

 private:
  db::TClientDataSet* data_set_ = nullptr;
};

/// The in-memory dataset as a component of a form.
class PLATFORM_API TClientDataSet : public TComponent, public db::TClientDataSet {
 public:
  explicit TClientDataSet(TComponent* owner) : TComponent(owner) {}
};

}  // namespace forms

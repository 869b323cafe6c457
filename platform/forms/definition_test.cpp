/*
 * Creates forms through Application->CreateForm and compares the outcome with what their
 * definitions call for. One test reads back a derived form's properties, fonts, parents and
 * handlers; another collects the exact message of each faulty definition. Handler calls are
 * recorded in the shared Hooks() log, which has to be cleared between steps that compare it whole.
 * The last test checks DefValue conversions alone, with no form or definition text.
 */
#include <gtest/gtest.h>

#include "forms/application.h"
#include "forms/definition.h"
#include "forms/testdata/fixture.h"

using namespace forms;

// These classes add nothing of their own, because the fault under test lies in the definition, or
// in the lack of one for TfrmNoDefinition. Those derived from TfrmSampleRoot have a base class
// that brings its own components.
class TfrmBadProperty : public TForm {};
class TfrmBadHandler : public TfrmSampleRoot {};
class TfrmBadClass : public TForm {};
class TfrmBadParent : public TfrmSampleRoot {};
class TfrmBadSyntax : public TForm {};
class TfrmBadValue : public TForm {};
class TfrmNoDefinition : public TForm {};
class TfrmBadMember : public TfrmSampleRoot {
 public:
  FORM_COMPONENT(TLabel, edtA);  // the definition makes a TMaskEdit
};

using DefinitionTest = FormsTest;

TEST_F(DefinitionTest, DerivedDefinitionAppliesOverTheBase) {
  TfrmSampleDerived* form = nullptr;
  Application->CreateForm(form);
  ASSERT_NE(nullptr, form);

  // The derived file's settings win; the base's stay where it sets nothing.
  EXPECT_EQ("Exporta\xE7\xE3o", form->Caption());  // CP1252 from the UTF-8 file
  EXPECT_EQ(fsMDIChild, form->FormStyle());
  EXPECT_EQ(bsSizeable, form->BorderStyle());
  EXPECT_EQ(96, form->PixelsPerInch());
  EXPECT_EQ(13, form->TextHeight());
  EXPECT_EQ(10, form->Left());
  EXPECT_EQ(300, form->Width());
  EXPECT_EQ("Per\xEDodo", form->grbDados->Caption());
  EXPECT_TRUE(form->Showing());  // Visible: True in the derived file

  // A component of the derived file placed in a base component.
  EXPECT_EQ(form->grbDados, form->edtC->Parent());
  EXPECT_EQ(2, form->edtC->TabOrder());
  EXPECT_EQ("C:\\Credito", form->edtC->Text());
  EXPECT_EQ(form, form->cdsDados->Owner());
  EXPECT_EQ("TClientDataSet", form->cdsDados->ClassName());

  // Fonts: the group's is bold, its label follows it, the derived edit is not bold.
  EXPECT_EQ("MS Sans Serif", form->grbDados->Font().Name);
  EXPECT_EQ(-11, form->grbDados->Font().Height);
  EXPECT_TRUE(form->grbDados->Font().Style.Contains(fsBold));
  EXPECT_TRUE(form->lblA->ParentFont());
  // The label follows its parent's font, so it reads as bold through the group box.
  EXPECT_TRUE(form->lblA->Font().Style.Contains(fsBold));
  EXPECT_FALSE(form->edtC->Font().Style.Contains(fsBold));
  EXPECT_EQ(clInfoBk, form->edtB->Color());
  EXPECT_EQ(clWindow, form->edtA->Color());

  // Handlers resolved against the derived class: its FormCreate ran in the
  // base's place (calling the base's first); the button is rebound.
  EXPECT_EQ((std::vector<std::string>{"root.FormCreate", "derived.FormCreate"}), Hooks().log);
  EXPECT_EQ("sbtOkDerivedClick", form->sbtOk->OnClick.handler_name);
  // Creation left two entries in the log; without the clear they would show up in the comparison
  // after the click.
  Hooks().log.clear();
  Click(*form->sbtOk);
  // A single entry shows that the derived handler replaced the base's binding and was not added to
  // it.
  EXPECT_EQ(std::vector<std::string>{"sbtOkDerivedClick"}, Hooks().log);
}

// One instance per form class gives plain functions of the same type, so the table below can hold
// them as pointers.
template <class T>
std::string CreationError() {
  T* form = nullptr;
  try {
    Application->CreateForm(form);
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(nullptr, form) << "the variable is written only on success";
    return e.Message();
  }
  // No expected message has this text, so a form that is created against expectation shows up as a
  // mismatch.
  return "(created)";
}

TEST_F(DefinitionTest, FaultsNameFileAndLineAtCreation) {
  size_t forms_before = Application->Forms().size();
  // Messages start with file and line where a definition's text is at fault. The last two start
  // with the class name: one concerns a C++ member's type, the other a class with no file to point
  // to.
  struct {
    std::string (*create)();
    const char* want;
  } cases[] = {
      {CreationError<TfrmBadProperty>,
       "badproperty.form:4: TLabel has no property 'Captoin'; properties: AutoSize, Bounds, Caption, Color, "
       "Enabled, Font, Height, Hint, Left, Name, Parent, ParentFont, ShowHint, Top, Transparent, Visible, Width"},
      {CreationError<TfrmBadHandler>, "badhandler.form:3: no handler 'sbtOkClik'"},
      {CreationError<TfrmBadClass>, "badclass.form:3: unknown component class 'TFooBar'"},
      {CreationError<TfrmBadParent>, "badparent.form:3: no parent 'grbNada'"},
      {CreationError<TfrmBadSyntax>, "badsyntax.form:3: expected ':' or '{' after 'Caption', got '\"'"},
      {CreationError<TfrmBadValue>, "badvalue.form:3: Width: expected a number, got a string"},
      {CreationError<TfrmBadMember>, "TfrmBadMember: component 'edtA' is a TMaskEdit, not a TLabel"},
      {CreationError<TfrmNoDefinition>, "TfrmNoDefinition: no form definition registered for the class"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, c.create());
  }
  // Some faults surface after the form and part of its components exist, so the count is compared
  // with the one taken before the first case.
  EXPECT_EQ(forms_before, Application->Forms().size()) << "half-made forms are destroyed";
  EXPECT_TRUE(boxes_->Boxes().empty()) << "creation errors propagate, they are not shown";
}

TEST(DefinitionValues, KindsAreChecked) {
  DefValue number;
  number.kind = DefValue::Kind::kNumber;
  number.number = 7;
  EXPECT_EQ(7, number.AsInt());
  EXPECT_THROW(number.AsString(), EPropertyError);
  EXPECT_THROW(number.AsBool(), EPropertyError);
  // A number is accepted as a colour as it stands, with no name lookup.
  EXPECT_EQ(7, number.AsColor());

  DefValue ident;
  ident.kind = DefValue::Kind::kIdent;
  ident.text = "clBtnFace";
  EXPECT_EQ(clBtnFace, ident.AsColor());
  // The kind is right here but the name is not in the list, which raises the same error type as a
  // wrong kind.
  EXPECT_THROW(ident.AsEnum({"fsNormal", "fsMDIChild"}), EPropertyError);
  ident.text = "fsMDIChild";
  EXPECT_EQ(1, ident.AsEnum({"fsNormal", "fsMDIChild"}));
  EXPECT_THROW(ident.AsColor(), EPropertyError);
}

// The entries that need Qt widgets: form definitions and the date edit.
#include <QApplication>
#include <string>

#include "clientpkg/dateeditplus.h"
#include "clientpkg/frmrotigeral.h"
#include "forms/application.h"
#include "forms/definition.h"
#include "forms/form.h"
#include "fuzz/checks.h"
#include "fuzz/entries.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/formatsettings.h"

// The form class the fuzzed definitions are registered under. It offers a
// handler for every name the real definitions bind, each doing nothing, so
// a definition that gets that far is bound and created whole.
class TfrmFuzz : public forms::TForm {
 protected:
  void BindHandlers(forms::HandlerTable& t) override {
    for (const char* name :
         {"FormCreate", "FormClose", "FormShow", "sbtConfirmaClick", "depDataIniExit", "depDataFinExit",
          "netConexaoBeforeConnect", "netExtratoConsBeforeConnect", "btnGoClick", "edtAExit"})
      t.Bind(name, [](forms::TEventArgs&) {});
  }
};

namespace fuzz {

namespace {

rtl::FormatSettings Brazilian() {
  rtl::FormatSettings s;
  s.decimal_separator = ',';
  s.thousand_separator = '.';
  s.date_separator = '/';
  s.date_order = rtl::DateOrder::kDMY;
  return s;
}

void NeedQt() {
  if (!QApplication::instance()) throw FuzzFailure("this entry needs a QApplication");
}

}  // namespace

void FormDefinition(const uint8_t* data, size_t size) {
  NeedQt();
  rtl::SetFormatSettings(Brazilian());
  forms::RegisterFormDefinition("TfrmFuzz", "fuzz.form", reinterpret_cast<const char*>(data), size);
  TfrmFuzz* form = nullptr;
  try {
    forms::Application->CreateForm(form);
  } catch (const forms::EDefinitionError&) {
    Check(form == nullptr, "a failed creation wrote the form variable");
    Check(forms::Application->Forms().empty(), "a failed creation left a form behind");
    return;
  }
  Check(form != nullptr && form->ClassName() == "TfrmFuzz", "the created form is not a TfrmFuzz");
  // Every component the definition made belongs to the form and has a name
  // that finds it.
  for (size_t i = 0; i < form->ComponentCount(); ++i) {
    forms::TComponent* c = form->Components(i);
    Check(c->Owner() == form, "a component owned by another");
    Check(!c->Name().empty() && form->FindComponent(c->Name()) == c, "a component its name does not find");
  }
  forms::Application->DestroyForms();
}

void DateEdit(const uint8_t* data, size_t size) {
  NeedQt();
  rtl::SetFormatSettings(Brazilian());
  // One edit for the whole run: making a widget costs more than the check.
  static TDateEditPlus* edit = [] {
    auto* e = new TDateEditPlus(nullptr);
    e->SetNomeSemana({"Domingo", "Segunda",
                      "Ter\xE7"
                      "a",
                      "Quarta", "Quinta", "Sexta",
                      "S\xE1"
                      "bado"});
    return e;
  }();
  edit->SetText(std::string(reinterpret_cast<const char*>(data), size));
  const bool valid = edit->IsDateValid();
  rtl::TDateTime date = 0;
  try {
    date = edit->GetDate();
    Check(valid, "GetDate reads a text that IsDateValid refuses");
  } catch (const rtl::EConvertError&) {
    Check(!valid, "GetDate refuses a text that IsDateValid takes");
  }
  Check(valid == !edit->WeekdayName().empty(), "a weekday for no date, or none for a date");
  if (!valid) return;
  // The date shown again is the same text and the same date.
  const std::string text = edit->Text();
  edit->SetDate(date);
  Check(edit->Text() == text, "a valid date shows as another text");
  Check(edit->IsDateValid() && edit->GetDate() == date, "a valid date reads back as another");
}

const NamedEntry kEntries[] = {
    {"rpc", RpcStream, false},      {"packet", Packet, false},    {"date", DateText, false},
    {"form", FormDefinition, true}, {"dateedit", DateEdit, true},
};
const size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

}  // namespace fuzz

/*
 * Implements the sample forms' handlers, which log their name and then run the test's hook, if
 * set. The forms bind handler names to these methods in BindHandlers, and all of them share the
 * one Hooks object, so a test sets its hooks first and reads the log afterwards.
 */
#include "sampleforms.h"

using namespace forms;

SampleHooks& Hooks() {
  static SampleHooks hooks;
  return hooks;
}

namespace {
void Run(const std::function<void()>& hook) {
  // Calling an empty std::function would throw.
  if (hook) hook();
}
}  // namespace

void TfrmSampleRoot::FormCreate(TObject*) {
  Hooks().log.push_back("root.FormCreate");
  Run(Hooks().create);
}
void TfrmSampleRoot::FormClose(TObject*, TCloseAction& Action) {
  Hooks().log.push_back("root.FormClose");
  // The caller reads the choice back through the reference.
  Action = Hooks().close_action;
}
void TfrmSampleRoot::edtAExit(TObject*) {
  Hooks().log.push_back("edtAExit");
  Run(Hooks().exit);
}
void TfrmSampleRoot::sbtOkClick(TObject*) {
  Hooks().log.push_back("sbtOkClick");
  Run(Hooks().click);
}
void TfrmSampleRoot::btnGoClick(TObject*) {
  Hooks().log.push_back("btnGoClick");
  Run(Hooks().go);
}

void TfrmSampleRoot::BindHandlers(HandlerTable& t) {
  t.Bind("FormCreate", [this](auto& e) { FormCreate(e.Sender); });
  t.Bind("FormClose", [this](auto& e) { FormClose(e.Sender, *e.Action); });
  t.Bind("edtAExit", [this](auto& e) { edtAExit(e.Sender); });
  t.Bind("sbtOkClick", [this](auto& e) { sbtOkClick(e.Sender); });
  t.Bind("btnGoClick", [this](auto& e) { btnGoClick(e.Sender); });
}

void TfrmSampleDerived::FormCreate(TObject* Sender) {
  // The root's log entry and the create hook come before the derived entry.
  TfrmSampleRoot::FormCreate(Sender);
  Hooks().log.push_back("derived.FormCreate");
}
void TfrmSampleDerived::sbtOkDerivedClick(TObject*) {
  Hooks().log.push_back("sbtOkDerivedClick");
  if (Hooks().click) Hooks().click();
}

void TfrmSampleDerived::BindHandlers(HandlerTable& t) {
  TfrmSampleRoot::BindHandlers(t);
  // FormCreate is not virtual, so the root's lambda would call the root's version; this one calls
  // the derived.
  t.Bind("FormCreate", [this](auto& e) { FormCreate(e.Sender); });
  t.Bind("sbtOkDerivedClick", [this](auto& e) { sbtOkDerivedClick(e.Sender); });
}

namespace {
// Constructed at program start, before any test runs.
const forms::FormClassRegistrar<TfrmSampleRoot> kRootClass;
const forms::FormClassRegistrar<TfrmSampleDerived> kDerivedClass;
}  // namespace

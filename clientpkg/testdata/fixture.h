// The fixture of the package's tests: Brazilian regional settings, a scripted
// presenter, and no form left over.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "clientpkg/testdata/amostra.h"
#include "forms/automation.h"
#include "forms/scriptedpresenter.h"
#include "testing/settings.h"

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TfrmAmostra::Log().clear();
    TfrmAmostra::BeforeConnectHook() = nullptr;
  }
  void TearDown() override {
    forms::Application->DestroyForms();
    TfrmAmostra::BeforeConnectHook() = nullptr;
  }
  TfrmAmostra* Create() {
    TfrmAmostra* form = nullptr;
    forms::Application->CreateForm(form);
    return form;
  }
  testing_support::ScopedSettings brazilian_{','};
  std::shared_ptr<forms::ScriptedPresenter> boxes_ = std::make_shared<forms::ScriptedPresenter>();
  forms::ScopedDialogPresenter scoped_{boxes_};
};

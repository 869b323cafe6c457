// The fixture of the forms tests: a scripted presenter, fresh hooks, and no
// form left over afterwards.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "forms/application.h"
#include "forms/automation.h"
#include "forms/scriptedpresenter.h"
#include "forms/testdata/sampleforms.h"

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Hooks() = SampleHooks();
    forms::Application->OnException = nullptr;
  }
  void TearDown() override {
    forms::Application->DestroyForms();
    forms::Application->OnException = nullptr;
    Hooks() = SampleHooks();
  }
  std::shared_ptr<forms::ScriptedPresenter> boxes_ = std::make_shared<forms::ScriptedPresenter>();
  forms::ScopedDialogPresenter scoped_{boxes_};
};

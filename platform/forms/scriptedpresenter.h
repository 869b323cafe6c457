// A presenter for tests and scripts: records every box and answers as told.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "forms/dialogs.h"
#include "rtl/export.h"

namespace forms {

class PLATFORM_API ScriptedPresenter : public DialogPresenter {
 public:
  /// Queues the answer to the next unanswered box.
  void Answer(int result) { answers_.push_back(result); }
  /// Boxes shown so far, in order.
  const std::vector<MessageBoxRequest>& Boxes() const { return boxes_; }
  /// Answers still queued.
  size_t Pending() const { return answers_.size(); }
  void Clear() {
    boxes_.clear();
    answers_.clear();
  }
  /// Runs while each box is "up" (before it is answered).
  std::function<void(const MessageBoxRequest&)> OnShow;

  /// Records the box; answers the next queued answer, or when none is queued
  /// what Escape would give (EscapeResult).
  int Present(const MessageBoxRequest& request) override;

 private:
  std::vector<MessageBoxRequest> boxes_;
  std::deque<int> answers_;
};

/// Installs a presenter for a scope and puts the former one back after.
class PLATFORM_API ScopedDialogPresenter {
 public:
  explicit ScopedDialogPresenter(std::shared_ptr<DialogPresenter> presenter);
  ~ScopedDialogPresenter();
  ScopedDialogPresenter(const ScopedDialogPresenter&) = delete;
  ScopedDialogPresenter& operator=(const ScopedDialogPresenter&) = delete;

 private:
  std::shared_ptr<DialogPresenter> former_;
};

}  // namespace forms

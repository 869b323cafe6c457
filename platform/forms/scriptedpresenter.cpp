/*
 * Answers message boxes from a queue while recording them, and swaps the current presenter for a
 * scope.
 */
#include "forms/scriptedpresenter.h"

#include <utility>

namespace forms {

int ScriptedPresenter::Present(const MessageBoxRequest& request) {
  boxes_.push_back(request);
  // Runs before the queue is read, so OnShow can still queue this box's answer.
  if (OnShow) OnShow(request);
  if (answers_.empty()) return EscapeResult(request.buttons);
  int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

ScopedDialogPresenter::ScopedDialogPresenter(std::shared_ptr<DialogPresenter> presenter) {
  former_ = CurrentDialogPresenter();
  SetDialogPresenter(std::move(presenter));
}

ScopedDialogPresenter::~ScopedDialogPresenter() { SetDialogPresenter(former_); }

}  // namespace forms

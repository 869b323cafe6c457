// The forms layer's steps that run often or on the operator's clock: the
// wait's event pass (every ~20 ms of a server call), creating a screen from
// its definitions, and a message box through the scripted presenter.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "clientpkg/clientpkg.h"
#include "forms/scriptedpresenter.h"

using namespace forms;

namespace {

void BM_ProcessPaintEventsIdle(benchmark::State& state) {
  for (auto _ : state) ProcessPaintEvents();
}
BENCHMARK(BM_ProcessPaintEventsIdle);

void BM_ProcessPaintEventsWithIndicator(benchmark::State& state) {
  TfrmRotiGeral* form = nullptr;
  Application->CreateForm(form);
  form->Show();
  ActiveShowAvi(form, 6);
  for (auto _ : state) ProcessPaintEvents();
  DeactiveShowAvi();
  Application->DestroyForms();
}
BENCHMARK(BM_ProcessPaintEventsWithIndicator);

// Parse and apply the base form's definition, bind, create handler, destroy.
void BM_CreateBaseForm(benchmark::State& state) {
  for (auto _ : state) {
    TfrmRotiGeral* form = nullptr;
    Application->CreateForm(form);
    benchmark::DoNotOptimize(form);
    Application->DestroyForms();
  }
}
BENCHMARK(BM_CreateBaseForm)->Unit(benchmark::kMicrosecond);

void BM_MessageDlgScripted(benchmark::State& state) {
  auto boxes = std::make_shared<ScriptedPresenter>();
  ScopedDialogPresenter scoped(boxes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MessageDlg("Confirma opera\xE7\xE3o?", mtConfirmation, {mbYes, mbNo}, 0));
    boxes->Clear();
  }
}
BENCHMARK(BM_MessageDlgScripted);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Application->DestroyForms();
  return 0;
}

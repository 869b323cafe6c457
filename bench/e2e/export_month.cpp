// The whole export run through the real screen, offscreen: the dates typed,
// the confirm button pressed, every question answered Yes by the scripted
// presenter; timed from the press to the last file closed.
// usage: bench_export_month PORT START END   (settings and drive C: from the environment)
#include <QApplication>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Cli_zmt07720/cli_zmt07720.h"
#include "Cli_zmt07720/expconssite.h"
#include "forms/automation.h"
#include "forms/scriptedpresenter.h"
#include "rtl/files.h"

namespace fs = std::filesystem;

namespace {

// Times the phases by the indicator's calls: fetching (kind 6) and writing.
class PhaseClock : public IndicatorPresenter {
 public:
  void Show(forms::TForm*, TShowAvi kind, const std::string&) override {
    kind_ = kind;
    start_ = std::chrono::steady_clock::now();
  }
  void Hide() override {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("  %s %.3f s\n", kind_ == 6 ? "fetch (call, decode):" : "scan and write:     ", s);
  }

 private:
  TShowAvi kind_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DDMMYYYY DDMMYYYY\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  auto boxes = std::make_shared<forms::ScriptedPresenter>();
  boxes->OnShow = [&](const forms::MessageBoxRequest&) { boxes->Answer(forms::mrYes); };
  forms::SetDialogPresenter(boxes);
  auto* main_form = new forms::TMdiMainForm();
  forms::Application->SetMainForm(main_form);
  main_form->Show();

  SetIndicatorPresenter(std::make_shared<PhaseClock>());
  IniProc();
  TfrmExpConsSite& f = *frmExpConsSite;
  forms::TypeText(*f.depDataIni, argv[1]);
  forms::TypeText(*f.depDataFin, argv[2]);

  auto t0 = std::chrono::steady_clock::now();
  forms::Click(*f.sbtConfirma);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  uintmax_t bytes = 0, files = 0;
  fs::path folder = rtl::MapPath("C:\\Credito\\Filial");
  for (auto& e : fs::directory_iterator(folder)) bytes += e.file_size(), ++files;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::string last = boxes->Boxes().empty() ? "" : boxes->Boxes().back().text;
  std::printf("client: %.3f s  rows %zu  files %ju  bytes %ju  peak rss %.1f MB  last box: %s\n", seconds,
              f.cdsCredito->RecordCount(), files, bytes, ru.ru_maxrss / 1024.0, last.c_str());
  forms::Application->DestroyForms();
  return boxes->Boxes().empty() || boxes->Boxes().back().type == forms::mtError ? 1 : 0;
}

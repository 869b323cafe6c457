#include "Cli_zmt07720/expconssite.h"

#include "Cli_zmt07720/creditfile.h"
#include "Cli_zmt07720/modulevars.h"
#include "net/socketconnection.h"
#include "rtl/files.h"
#include "rtl/folderlock.h"
#include "rtl/sysutils.h"
#include "services/appserver_contract.h"

using namespace forms;

namespace {

// Keys of the message table (CP1252, spelt as in the table).
constexpr const char* kConfirmacao = "CONFIRMA\xC7\xC3O";
constexpr const char* kDataIniDvInf = "DataIni_Dv_Inf";
constexpr const char* kDataFimDvInf = "DataFim_Dv_Inf";
constexpr const char* kDataInv = "Data_Inv";
constexpr const char* kDtMaior = "DTMAIOR";
constexpr const char* kNaoDados = "NAO_DADOS";
constexpr const char* kExporDados = "EXPOR_DADOS";
constexpr const char* kExcluirArq = "EXCLUIR_ARQ";
constexpr const char* kExcluirArqs = "EXCLUIR_ARQS";
constexpr const char* kOk = "OK";
constexpr const char* kRegSeparador = "REG_SEPARADOR";
constexpr const char* kCancelado = "CANCELADO";

// The progress indicator's kinds: fetching, and writing with a caption.
constexpr TShowAvi kAviFetch = 6;
constexpr TShowAvi kAviExport = 1;

// Longer than one entry of the existing-file list (27 characters), shorter
// than two: more than one file is about to be replaced.
constexpr size_t kOneEntryBound = 35;

// Built from its definition by every test program's check of the form classes.
const forms::FormClassRegistrar<TfrmExpConsSite> kFormClass;

// Row work given to the connection for one call, taken back after it.
class RowWorkForCall {
 public:
  RowWorkForCall(net::TSocketConnection& connection, db::RowWork work) : connection_(connection) {
    connection_.SetRowWork(std::move(work));
  }
  ~RowWorkForCall() { connection_.SetRowWork({}); }
  RowWorkForCall(const RowWorkForCall&) = delete;
  RowWorkForCall& operator=(const RowWorkForCall&) = delete;

 private:
  net::TSocketConnection& connection_;
};

}  // namespace

void TfrmExpConsSite::BindHandlers(HandlerTable& t) {
  TfrmRotiGeral::BindHandlers(t);
  t.Bind("FormCreate", [this](auto& e) { FormCreate(e.Sender); });
  t.Bind("FormClose", [this](auto& e) { FormClose(e.Sender, *e.Action); });
  t.Bind("netExtratoConsBeforeConnect", [this](auto& e) { netExtratoConsBeforeConnect(e.Sender); });
  t.Bind("depDataIniExit", [this](auto& e) { depDataIniExit(e.Sender); });
  t.Bind("sbtConfirmaClick", [this](auto& e) { sbtConfirmaClick(e.Sender); });
}

// ---- Lifecycle ----

void TfrmExpConsSite::FormCreate(TObject* Sender) {
  TfrmRotiGeral::FormCreate(Sender);
  netExtratoCons->Open();
  if (!rtl::DirectoryExists("C:\\Credito")) rtl::CreateDir("C:\\Credito");
  if (!rtl::DirectoryExists("C:\\Credito\\Filial")) rtl::CreateDir("C:\\Credito\\Filial");
}

void TfrmExpConsSite::netExtratoConsBeforeConnect(TObject*) {
  netExtratoCons->SetPort(WebPort());
  netExtratoCons->SetHost(WebURL());
}

void TfrmExpConsSite::FormClose(TObject* Sender, TCloseAction& Action) {
  TfrmRotiGeral::FormClose(Sender, Action);
  DeactiveShowAvi();
  if (netExtratoCons->Connected()) netExtratoCons->Close();
}

// ---- Input tests ----

void TfrmExpConsSite::TestDateField(TDateEditPlus* field, bool Obrigatorio, const char* key_when_empty) {
  const std::string text = field->Text();
  const bool empty = EmptyString(text);
  try {
    if (Obrigatorio && empty) MensErro(msgPadrao->Msg(key_when_empty), true);
    // Asked in this order, each only when the ones before hold: an empty
    // field, or one the confirm action passes over, is never asked whether
    // it is a date.
    if (!empty && (!Obrigatorio || ActiveControl() == field) && !field->IsDateValid()) {
      MensErro("'" + field->EditText() + "'" + " " + msgPadrao->Msg(kDataInv), true);
    }
  } catch (...) {
    field->SetFocus();
    throw;
  }
}

void TfrmExpConsSite::Vd_DataIni(bool Obrigatorio) { TestDateField(depDataIni, Obrigatorio, kDataIniDvInf); }

void TfrmExpConsSite::Vd_DataFim(bool Obrigatorio) { TestDateField(depDataFin, Obrigatorio, kDataFimDvInf); }

void TfrmExpConsSite::vd_DataMaior() {
  const rtl::TDateTime start = depDataIni->GetDate();
  const rtl::TDateTime end = depDataFin->GetDate();
  if (end >= start) return;
  depDataIni->SetFocus();
  MensErro(msgPadrao->Msg(kDtMaior), true);
}

void TfrmExpConsSite::Vd_Diretorio() {
  if (!rtl::DirectoryExists(medDiretorio->Text())) rtl::CreateDir(medDiretorio->Text());
}

void TfrmExpConsSite::depDataIniExit(TObject*) { Vd_DataIni(false); }

// ---- The export run ----

void TfrmExpConsSite::sbtConfirmaClick(TObject*) {
  if (MessageDlg(msgPadrao->Msg(kConfirmacao), mtConfirmation, {mbYes, mbNo}, 0) != mrYes) return;

  Vd_Diretorio();
  Vd_DataIni(true);
  Vd_DataFim(true);
  vd_DataMaior();

  try {
    ActiveShowAvi(Application->MainForm(), kAviFetch);
    // The rows are walked for the plan below while the later ones still
    // arrive; what the walk found is looked at once the answer is whole.
    zmt07720::ExportPlanner planner;
    {
      RowWorkForCall walk(*netExtratoCons, planner.Work());
      db::Variant answer = netExtratoCons->AppServer().Call(
          services::kGetCredCons,
          {db::Variant::FromDate(depDataIni->GetDate()), db::Variant::FromDate(depDataFin->GetDate())});
      cdsCredito->SetData(CheckResultServ(answer, true, 0));
    }  // the answer's bytes are let go here: the dataset holds the rows
    DeactiveShowAvi();

    if (cdsCredito->IsEmpty()) {
      MessageDlg(msgPadrao->Msg(kNaoDados), mtInformation, {mbOK}, 0);
      return;
    }

    // The walk over the rows (as they came, or now) finds their days and any
    // text value holding ';', CR or LF, which would give a line that cannot
    // be split into its fields again: such an answer is refused before any
    // file is touched.
    const zmt07720::ExportPlan plan = planner.Plan(*cdsCredito);
    if (const auto& bad = plan.row_with_separator) {
      MensErro(rtl::Format(msgPadrao->Msg(kRegSeparador), {rtl::DateToStr(bad->when), bad->client, bad->consumer}),
               true);
    }

    ActiveShowAvi(Application->MainForm(), kAviExport, msgPadrao->Msg(kExporDados));

    // The folder is this run's alone from the look for its files until the
    // last one is in place; another export writing there stops this one.
    rtl::FolderLock folder_lock =
        rtl::LockFolder(medDiretorio->Text(), rtl::kFolderLockWait, [] { ProcessPaintEvents(); });

    // Each day's file is written once with all of its rows, even when the
    // rows of a day do not come together; so each existing file is tested
    // and named once, in the order of the days' first rows.
    const std::vector<zmt07720::DayGroup>& days = plan.days;
    std::string existing;
    for (const zmt07720::DayGroup& day : days) {
      const std::string name = zmt07720::CreditFileName(day.day_key);
      if (rtl::FileExists(zmt07720::CreditFilePath(medDiretorio->Text(), name))) {
        existing += "\r\"" + name + "\"";
      }
    }

    if (!EmptyString(existing)) {
      const char* key = existing.size() > kOneEntryBound ? kExcluirArqs : kExcluirArq;
      const std::string question = rtl::Format(msgPadrao->Msg(key), {existing});
      // Only Yes replaces files: No, Escape or the close button keep them all.
      if (MessageDlg(question, mtConfirmation, {mbYes, mbNo}, 0) != mrYes) {
        DeactiveShowAvi();
        return;
      }
    }

    // Every day's file is known to be replaceable before the first is.
    zmt07720::PrepareCreditFiles(medDiretorio->Text(), days);
    zmt07720::WriteCreditFiles(ArquivoTXT, *cdsCredito, days, medDiretorio->Text(), [] { ProcessPaintEvents(); });

    DeactiveShowAvi();
    zmt07720::CloseCreditFile(ArquivoTXT);
    folder_lock.Release();
    MessageDlg(msgPadrao->Msg(kOk), mtInformation, {mbOK}, 0);
  } catch (const net::ECallCancelled&) {
    // The operator ended the wait for the answer: nothing was touched yet.
    DeactiveShowAvi();
    MessageDlg(msgPadrao->Msg(kCancelado), mtInformation, {mbOK}, 0);
  } catch (...) {
    DeactiveShowAvi();
    // Nothing stays open, and the file being written is dropped whole.
    zmt07720::DiscardCreditFile(ArquivoTXT);
    throw;
  }
}

#include "appserver/credcons_module.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "appserver/messages.h"
#include "appserver/rowtext.h"
#include "appserver/serverconsts.h"
#include "appserver/uri.h"
#include "rtl/cp1252.h"
#include "rtl/memory.h"
#include "services/appserver_contract.h"
#include "services/credit_packet.h"

namespace appserver {

namespace {

db::Variant Answered(std::string failure, db::Variant packet) {
  return db::Variant(std::vector<db::Variant>{db::Variant(std::move(failure)), std::move(packet)});
}

// A failure answer; a client that asked for coded failures gets the code and
// its values as a third element, [code, [values...]], to word it itself.
db::Variant Failed(std::string failure, const FailureCode& code, const net::CallContext& ctx) {
  db::Variant answer = Answered(std::move(failure), db::Variant::Null());
  if (!ctx.coded_failures || code.code.empty()) return answer;
  std::vector<db::Variant> items = answer.AsArray();
  items.push_back(db::Variant(std::vector<db::Variant>{db::Variant(code.code), db::Variant(code.args)}));
  return db::Variant(std::move(items));
}

// The calendar day of a value (after rounding to the millisecond, as every
// split of a date-time does).
rtl::TDateTime Day(rtl::TDateTime v) {
  int y, m, d;
  rtl::DecodeDate(v, y, m, d);
  return rtl::EncodeDate(y, m, d);
}

// What [failure, packet] adds around the packet: the response's array,
// its id, the empty failure and the bin's header, with room to spare.
constexpr size_t kAnswerFraming = 64;

}  // namespace

CredConsModule::CredConsModule(std::string uri, int workers, StoreLimits limits, size_t max_answer_bytes,
                               FrameSettings frames)
    : uri_(std::move(uri)),
      limits_(limits),
      max_answer_bytes_(max_answer_bytes),
      compressors_(std::make_unique<FrameCompressors>(static_cast<int>(rtl::WorkerPool::CountFor(8)), frames)),
      stores_(static_cast<size_t>(std::max(1, workers))) {
  limits_.max_packet_bytes = max_answer_bytes_ > kAnswerFraming ? max_answer_bytes_ - kAnswerFraming : 0;
  std::unique_ptr<CredConsStore> first = OpenStore(uri_, limits_);
  if (size_t n = first->FindUnplaced(0).count)
    net::ServerLog(rtl::Cp1252ToUtf8(UnplacedFailure(n).text) + " (getCredCons refuses every period meanwhile)");
  if (first->Shared()) {
    shared_ = std::move(first);
  } else {
    stores_[0] = std::move(first);
  }
}

std::shared_ptr<net::RemoteDataModule> CredConsModule::Module() {
  auto m = std::make_shared<net::RemoteDataModule>(services::kExportCredConsServer);
  m->Bind(
      services::kGetCredCons,
      [this](const std::vector<db::Variant>& args, const net::CallContext& ctx) { return GetCredCons(args, ctx); },
      net::AnswerSizing::kReported);
  return m;
}

net::Answer CredConsModule::GetCredCons(const std::vector<db::Variant>& args, const net::CallContext& ctx) {
  if (args.size() != 2)
    throw net::ERpcError(net::kErrBadArguments,
                         "getCredCons takes 2 arguments (start date, end date), not " + std::to_string(args.size()));
  static const char* const kWhat[2] = {"start date", "end date"};
  for (size_t i = 0; i < 2; ++i) {
    if (args[i].type() != db::Variant::Type::kDate)
      throw net::ERpcError(net::kErrBadArguments, "getCredCons: argument " + std::to_string(i + 1) + " (" + kWhat[i] +
                                                      ") is " + db::Variant::TypeName(args[i].type()) + ", not a date");
  }
  // Any two dates make a period, in either order.
  rtl::TDateTime a = args[0].AsDate(), b = args[1].AsDate();
  DayRange days{Day(std::min(a, b)), Day(std::max(a, b))};
  std::string period = DayText(days.first) + ".." + DayText(days.last);

  auto started = std::chrono::steady_clock::now();
  // A shared store serves every worker; otherwise each worker has its own.
  std::unique_ptr<CredConsStore>& store = shared_ ? shared_ : stores_.at(ctx.worker);
  try {
    if (!store) store = OpenStore(uri_, limits_);
    if (ctx.stream) return StreamCredCons(*store, days, period, started, ctx);
    // The answer counts against the server's memory bound as it is made, so
    // the bound holds whatever answers came before.
    PacketParts packet = store->Fetch(days, [&ctx](size_t bytes) { ctx.answer.GrowTo(bytes + kAnswerFraming); });
    size_t size = 0;
    for (const PacketPart& p : packet) size += p.bytes.size() - p.from;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    net::ServerLog(ctx.peer + " getCredCons " + period + ": " + std::to_string(size) + " bytes in " +
                   std::to_string(ms.count()) + " ms");
    // A large answer leaves its makings (database results, pieces, names)
    // freed in the heaps of the threads that made them. The answer itself
    // is a mapping of its own (main asks for that) and goes back when sent.
    rtl::GiveBackFreedMemoryAfter(size);
    // [failure, packet]: the packet's parts go out one after another as they are.
    std::vector<net::AnswerPart> bulk;
    bulk.reserve(packet.size());
    for (PacketPart& p : packet) bulk.push_back(net::AnswerPart{std::move(p.bytes), p.from});
    return net::Answer({db::Variant("")}, std::move(bulk));
  } catch (const EUnconvertible& e) {
    // The text names the row's keys: it goes to the client, not to the log.
    net::ServerLog(ctx.peer + " getCredCons " + period + " failed: a stored value the packet cannot carry");
    return Failed(e.Message(), e.Code(), ctx);
  } catch (const net::EAnswerMemoryFull& e) {
    // Not the database's doing: answers made for others wait to be read.
    net::ServerLog(ctx.peer + " getCredCons " + period + " failed: " + e.Message());
    rtl::GiveBackFreedMemory();
    const int64_t seconds = e.Seconds();
    return Failed(rtl::FmtLoadStr(res::SMemoryFull, {seconds}), FailureCode{"memory_full", {db::Variant(seconds)}},
                  ctx);
  } catch (const EAnswerTooLarge& e) {
    net::ServerLog(ctx.peer + " getCredCons " + period + " refused: " + e.Message());
    rtl::GiveBackFreedMemory();
    CodedText why = AnswerTooLarge(max_answer_bytes_);
    return Failed(why.text, why.code, ctx);
  } catch (const db::EDatabaseError& e) {
    // The log names the database; the client learns its kind and its error.
    net::ServerLog(ctx.peer + " getCredCons " + period + " failed: " + rtl::Cp1252ToUtf8(e.Message()));
    auto* failure = dynamic_cast<const EDatabaseFailure*>(&e);
    // The next call connects afresh. No store at all: this worker's first
    // connect failed.
    if (store && !store->Shared()) store.reset();
    if (!failure) return Answered(e.Message(), db::Variant::Null());
    return Failed(failure->Shown(), failure->Code(), ctx);
  }
}

db::Variant CredConsModule::StreamCredCons(CredConsStore& store, const DayRange& days, const std::string& period,
                                           std::chrono::steady_clock::time_point started, const net::CallContext& ctx) {
  // The pieces under way and what the sender holds besides, within the
  // server's bound for answers however large the period.
  const size_t bound = ctx.answer.Bound();
  FrameSender frames(*ctx.stream, *compressors_, services::CreditMovementFields(),
                     bound > kAnswerFraming ? bound - kAnswerFraming : 0, ctx.peer_on_loopback);
  const size_t held = frames.MostHeld() + kAnswerFraming;
  store.Fetch(
      days, [&ctx, held](size_t bytes) { ctx.answer.GrowTo(bytes + held); }, &frames);
  const FrameSender::Totals t = frames.End();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  net::ServerLog(ctx.peer + " getCredCons " + period + ": " + std::to_string(t.bytes) + " bytes in " +
                 std::to_string(t.frames) + " frames of " + std::to_string(t.compressed) + " in " +
                 std::to_string(ms.count()) + " ms");
  rtl::GiveBackFreedMemoryAfter(t.bytes);
  std::vector<db::Variant> totals{db::Variant(static_cast<int64_t>(t.frames)),
                                  db::Variant(static_cast<int64_t>(t.rows)),
                                  db::Variant(static_cast<int64_t>(t.bytes))};
  return Answered("", db::Variant(std::move(totals)));
}

}  // namespace appserver

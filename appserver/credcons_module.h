// rdmExportCredCons: the remote data module the export screen binds to, with
// its one method getCredCons(start, end). CredConsModule is it, published
// under services::kExportCredConsServer ("ZMT07720.rdmExportCredCons").
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "appserver/answer_frames.h"
#include "appserver/store.h"
#include "net/rpcserver.h"

namespace appserver {

/// The remote data module rdmExportCredCons.
class CredConsModule {
 public:
  /// `workers`: the server's worker threads. Opens the database once now
  /// (raises db::EDatabaseError when it cannot) and logs how many movements
  /// it cannot place in a day; a store that cannot be shared is opened per
  /// worker, on its first call. `max_answer_bytes`: the largest whole answer
  /// message; a call whose answer would be larger is refused. `frames`: how
  /// the answers in frames are compressed (raises rtl::Exception out of
  /// its bounds).
  CredConsModule(std::string uri, int workers, StoreLimits limits, size_t max_answer_bytes,
                 FrameSettings frames = FrameSettings{});

  /// The module to host, getCredCons bound.
  std::shared_ptr<net::RemoteDataModule> Module();

  /// [failure, packet]: failure "" and the data packet as Bytes (its parts
  /// as the store made them, sent as they are), or the failure's text and
  /// Null. For a client that takes frames (ctx.stream) the packet goes in
  /// frames as it is made, and the answer is [failure, [frames, rows,
  /// bytes]]: what the frames add up to; a failure met after some frames
  /// went is the answer all the same. Raises net::ERpcError for wrong
  /// arguments.
  net::Answer GetCredCons(const std::vector<db::Variant>& args, const net::CallContext& ctx);

 private:
  // The answer in frames as it is made; raises as the store's Fetch does.
  db::Variant StreamCredCons(CredConsStore& store, const DayRange& days, const std::string& period,
                             std::chrono::steady_clock::time_point started, const net::CallContext& ctx);

  std::string uri_;
  StoreLimits limits_;
  size_t max_answer_bytes_;
  std::unique_ptr<FrameCompressors> compressors_;
  std::unique_ptr<CredConsStore> shared_;
  std::vector<std::unique_ptr<CredConsStore>> stores_;  // by worker
};

}  // namespace appserver

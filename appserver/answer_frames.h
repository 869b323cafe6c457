// The answer of getCredCons in frames, for a client that asked for them at
// open (services/protocol.md): frame 0 the packet's fields, then the rows
// of the pieces as they finish, a frame per megabyte or so, each one zstd
// frame made on a few threads of its own and sent in order. The whole
// answer is never held: only the pieces being compressed and the frames
// the connection has not written yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "appserver/store.h"
#include "data/packet.h"
#include "net/rpcserver.h"
#include "rtl/workerpool.h"

namespace appserver {

/// How frames are made: the server's --frame-level and --frame-bytes,
/// chosen on a month of a branch (bench/datapath/frames_sweep.sh). zstd's
/// fast levels save little CPU on these rows (-7: 0.18 s a month against
/// 0.19 s) for a third more bytes; level 2 saves a tenth of the bytes for
/// more CPU, fewer months a second with many clients. Frames of 4 MiB
/// make an answer count past the default memory bound, so it goes alone.
struct FrameSettings {
  size_t frame_bytes = size_t{1} << 20;  // a frame's contents at least, but for the last
  int level = 1;                         // zstd's
  /// A client on this machine crosses no wire: its frames are stored (zstd's
  /// least level, raw blocks with the checksum) rather than compressed,
  /// which would cost the server's CPU that other calls share. Set, its
  /// frames are made at `level` as anyone's (--loopback-frames compressed:
  /// a link emulated on loopback).
  bool compress_loopback = false;

  // The bounds: zstd's fast levels below -7 hardly compress a packet's rows,
  // levels above 9 take seconds a month; a frame below 64 KiB compresses
  // worse, and above 8 MiB the frames in hand pass the memory bound.
  static constexpr int kMinLevel = -7, kMaxLevel = 9;
  static constexpr size_t kMinFrameBytes = size_t{64} << 10, kMaxFrameBytes = size_t{8} << 20;
  /// Raises rtl::Exception naming the setting out of its bounds.
  void Check() const;
};

/// The threads that compress frames, shared by the calls of a server, and
/// a compression context for each.
class FrameCompressors {
 public:
  FrameCompressors(int threads, FrameSettings settings);
  ~FrameCompressors();
  FrameCompressors(const FrameCompressors&) = delete;
  FrameCompressors& operator=(const FrameCompressors&) = delete;

  const FrameSettings& Settings() const { return settings_; }
  int Threads() const { return pool_.Threads(); }
  /// One zstd frame (its size declared, with a checksum) of the bytes of
  /// `parts` one after another, each from `from` on, at `level`; on a
  /// thread of the pool. Raises rtl::Exception when zstd fails.
  std::future<void> Compress(std::shared_ptr<const std::vector<std::string>> parts, size_t from, std::string* out,
                             int level);
  /// The same, now, on the calling thread.
  std::string CompressNow(std::string_view bytes, int level) const;
  /// The level a peer's frames are made at (see compress_loopback).
  int LevelFor(bool peer_on_loopback) const;

 private:
  FrameSettings settings_;
  rtl::WorkerPool pool_;
  std::vector<void*> contexts_;       // ZSTD_CCtx, by slot
  std::vector<std::string> scratch_;  // where a slot makes its frames
};

/// One answer's frames: a sink for the store's pieces.
class FrameSender : public PieceSink {
 public:
  /// Sends frame 0, the fields, at once. `bound`: the memory the answer
  /// keeps within (the server's bound for answers), the sender's own and
  /// the pieces under way together.
  FrameSender(net::AnswerStream& stream, FrameCompressors& compressors, const std::vector<db::FieldDef>& fields,
              size_t bound = SIZE_MAX, bool peer_on_loopback = false);
  /// Waits for the frames being compressed (an answer given up).
  ~FrameSender() override;

  void Take(PieceOfAnswer& piece) override;
  /// Sends the frames made so far, in order.
  void Poll() override { SendReady(); }

  struct Totals {
    uint64_t frames = 0;
    uint64_t rows = 0;
    uint64_t bytes = 0;       // the frames' contents
    uint64_t compressed = 0;  // the frames' own
  };
  /// Sends the frames left; the totals the answer's response carries.
  Totals End();
  /// The most memory the sender holds at once besides the pieces given to
  /// it: frames being compressed and frames left unwritten.
  size_t MostHeld() const;
  /// What the bound leaves the pieces under way beside MostHeld.
  size_t Room() const override { return bound_ > MostHeld() ? bound_ - MostHeld() : 0; }

 private:
  struct Batch {
    std::shared_ptr<std::vector<std::string>> parts;
    size_t content = 0;
    std::string frame;
    std::future<void> done;
  };
  void Submit();
  void SendReady();
  void SendOldest();

  net::AnswerStream& stream_;
  FrameCompressors& compressors_;
  const size_t header_;  // a piece's packet header: its rows start there
  const size_t bound_;
  const int level_;
  std::shared_ptr<std::vector<std::string>> filling_;
  size_t filling_bytes_ = 0;
  std::deque<std::unique_ptr<Batch>> running_;
  size_t running_bytes_ = 0;  // their contents
  Totals totals_;
};

}  // namespace appserver

// PacketStream: a data packet that arrives in frames, each a zstd frame, as
// the application server sends a large answer (services/protocol.md): frame
// 0 holds the fields value [[name, type], ...], every later one whole rows.
// Frames are decompressed and checked on threads of the stream's own while
// the next ones arrive; their rows go straight into the packet's bytes, so
// the packet is whole and checked soon after its last frame, and the
// dataset takes it over as it is (TClientDataSet::SetData checks nothing
// again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/clientdataset.h"
#include "data/dberror.h"
#include "data/variant.h"
#include "rtl/export.h"

namespace db {

/// A frame that cannot be one of the packet: not one zstd frame of a
/// declared size and with a checksum, bytes zstd rejects, out of order,
/// totals that differ from what came. The stream is not to be trusted after.
class PLATFORM_API EBadFrame : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
  ~EBadFrame() override;
};

/// The packet would pass the memory it may take; Bytes() is how much it
/// would have reached with the frame that passed.
class PLATFORM_API EPacketTooLarge : public EDatabaseError {
 public:
  EPacketTooLarge(std::string message, uint64_t bytes) : EDatabaseError(std::move(message)), bytes_(bytes) {}
  ~EPacketTooLarge() override;
  uint64_t Bytes() const { return bytes_; }

 private:
  uint64_t bytes_;
};

/// Work on a packet's rows while its later frames still arrive: run once for
/// every stretch of rows (a frame's, or a few thousand of them) as soon as
/// they are checked, with a cursor at the
/// stretch's first row that reads to its last by Next
/// (TClientDataSet::OpenStretch), and the stretch's place [begin, end) in
/// the whole packet. Stretches run side by side on the stream's threads, in
/// any order, and have all run when Finish returns; a frame that fails
/// stops the ones after it. What the work learns is its own to keep until
/// the packet is whole; it should not raise (what it lets out fails the
/// packet).
using RowWork = std::function<void(TClientDataSet& rows, size_t begin, size_t end)>;

class PLATFORM_API PacketStream {
 public:
  /// `max_bytes`: the most the packet may take in memory; `work`, when set,
  /// runs on the rows as they come.
  explicit PacketStream(size_t max_bytes, RowWork work = {});
  /// Waits for the frames being decoded, drops what came.
  ~PacketStream();
  PacketStream(const PacketStream&) = delete;
  PacketStream& operator=(const PacketStream&) = delete;

  /// Frame `seq` (0, 1, ... in order) as it came; it is decoded meanwhile.
  /// Raises EBadFrame for a frame out of order or that is no zstd frame of a
  /// declared size with a checksum, EPacketTooLarge when the packet would
  /// pass the bound, and the failure an earlier frame met: EBadFrame for
  /// bytes zstd rejects, EDatabaseError for rows that are no packet's.
  void Add(uint64_t seq, std::string frame);
  /// The same, the frame the `size` bytes at `from` in `message`, a buffer
  /// the stream keeps until the frame is decoded (the notification as it
  /// was received, not copied out of it).
  void Add(uint64_t seq, std::unique_ptr<char[]> message, size_t from, size_t size);
  /// Raises the failure a frame met on the decoders, if any, without
  /// waiting for the others.
  void RaiseFailure();
  /// Waits for every frame and checks the totals the sender gives: frames,
  /// rows, and bytes (the frames' contents together). Returns the packet as
  /// a Bytes variant, the same bytes as the packet sent whole. Raises as Add
  /// does, EBadFrame when a total differs. Once only.
  Variant Finish(uint64_t frames, uint64_t rows, uint64_t bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace db

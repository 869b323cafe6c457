#include "appserver/answer_frames.h"

#include <zstd.h>

#include <algorithm>

#include "rtl/exceptions.h"

namespace appserver {

namespace {

// The contents of the frames being compressed at once at most (but for one
// batch alone): pieces of many megabytes make batches of their size, and as
// many of them as the compressors' threads could take would hold far more
// than frames of a megabyte do.
constexpr size_t kMostCompressing = size_t{32} << 20;

ZSTD_CCtx* NewContext() {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  if (!c) throw rtl::Exception("zstd: no memory for a compression context");
  // The client checks every frame against its own checksum.
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
  return c;
}

// The most a compressing thread keeps between frames.
constexpr size_t kKeptScratch = size_t{4} << 20;

void Check(size_t rc) {
  if (ZSTD_isError(rc)) throw rtl::Exception(std::string("zstd: ") + ZSTD_getErrorName(rc));
}

// One frame of `parts` (each from `from` on) into `out`, made in `scratch`
// (kept from frame to frame: a fresh buffer of the bound each frame costs
// more in faults of new pages than copying the frame out does) and copied
// into `out` at its size.
void CompressParts(ZSTD_CCtx* c, int level, const std::vector<std::string>& parts, size_t from, std::string& out,
                   std::string& scratch) {
  size_t total = 0;
  for (const std::string& p : parts) total += p.size() - from;
  Check(ZSTD_CCtx_reset(c, ZSTD_reset_session_only));
  Check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level));
  Check(ZSTD_CCtx_setPledgedSrcSize(c, total));
  const size_t bound = ZSTD_compressBound(total);
  if (scratch.size() < bound) scratch.resize(bound);
  ZSTD_outBuffer o{scratch.data(), scratch.size(), 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    ZSTD_inBuffer in{parts[i].data() + from, parts[i].size() - from, 0};
    const bool last = i + 1 == parts.size();
    for (;;) {
      size_t left = ZSTD_compressStream2(c, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      Check(left);
      if (last ? left == 0 : in.pos == in.size) break;
    }
  }
  if (parts.empty()) {
    ZSTD_inBuffer in{nullptr, 0, 0};
    while (size_t left = ZSTD_compressStream2(c, &o, &in, ZSTD_e_end)) Check(left);
  }
  out.assign(scratch.data(), o.pos);
  // A frame far past the usual size (a large piece) leaves no large buffer behind.
  if (scratch.size() > kKeptScratch) std::string().swap(scratch);
}

}  // namespace

void FrameSettings::Check() const {
  if (level < kMinLevel || level > kMaxLevel)
    throw rtl::Exception("the frames' zstd level is " + std::to_string(level) + ", not from " +
                         std::to_string(kMinLevel) + " to " + std::to_string(kMaxLevel));
  if (frame_bytes < kMinFrameBytes || frame_bytes > kMaxFrameBytes)
    throw rtl::Exception("a frame's bytes are " + std::to_string(frame_bytes) + ", not from " +
                         std::to_string(kMinFrameBytes) + " to " + std::to_string(kMaxFrameBytes));
}

FrameCompressors::FrameCompressors(int threads, FrameSettings settings)
    : settings_((settings.Check(), settings)),
      pool_(threads),
      contexts_(static_cast<size_t>(pool_.Threads()), nullptr),
      scratch_(contexts_.size()) {}

FrameCompressors::~FrameCompressors() {
  pool_.Shutdown();
  for (void* c : contexts_) ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(c));
}

std::future<void> FrameCompressors::Compress(std::shared_ptr<const std::vector<std::string>> parts, size_t from,
                                             std::string* out, int level) {
  return pool_.Submit([this, parts = std::move(parts), from, out, level](size_t slot) {
    void*& c = contexts_.at(slot);  // one job at a time a slot
    if (!c) c = NewContext();
    CompressParts(static_cast<ZSTD_CCtx*>(c), level, *parts, from, *out, scratch_.at(slot));
  });
}

std::string FrameCompressors::CompressNow(std::string_view bytes, int level) const {
  ZSTD_CCtx* c = NewContext();
  std::string out, scratch;
  try {
    CompressParts(c, level, {std::string(bytes)}, 0, out, scratch);
  } catch (...) {
    ZSTD_freeCCtx(c);
    throw;
  }
  ZSTD_freeCCtx(c);
  return out;
}

int FrameCompressors::LevelFor(bool peer_on_loopback) const {
  // zstd's least level finds no matches: its blocks are stored as they are.
  return peer_on_loopback && !settings_.compress_loopback ? ZSTD_minCLevel() : settings_.level;
}

FrameSender::FrameSender(net::AnswerStream& stream, FrameCompressors& compressors,
                         const std::vector<db::FieldDef>& fields, size_t bound, bool peer_on_loopback)
    : stream_(stream),
      compressors_(compressors),
      header_(db::PacketHeaderSize(fields)),
      bound_(bound),
      level_(compressors.LevelFor(peer_on_loopback)) {
  const std::string value = db::FieldsValue(fields);
  std::string frame = compressors_.CompressNow(value, level_);
  totals_.frames = 1;
  totals_.bytes = value.size();
  totals_.compressed = frame.size();
  stream_.Frame(std::move(frame));
}

FrameSender::~FrameSender() {
  for (auto& b : running_) b->done.wait();
}

void FrameSender::Take(PieceOfAnswer& piece) {
  totals_.rows += piece.rows;
  for (std::string& packet : piece.packets) {
    if (packet.size() <= header_) continue;  // no rows
    if (!filling_) filling_ = std::make_shared<std::vector<std::string>>();
    filling_bytes_ += packet.size() - header_;
    filling_->push_back(std::move(packet));
    if (filling_bytes_ >= compressors_.Settings().frame_bytes) Submit();
  }
  SendReady();
}

void FrameSender::SendReady() {
  while (!running_.empty() && running_.front()->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    SendOldest();
}

void FrameSender::Submit() {
  auto b = std::make_unique<Batch>();
  b->parts = std::move(filling_);
  b->content = filling_bytes_;
  filling_bytes_ = 0;
  b->done = compressors_.Compress(b->parts, header_, &b->frame, level_);
  running_bytes_ += b->content;
  running_.push_back(std::move(b));
  // The frames go in order, each as soon as it and those before it are
  // made; no more are under way than the compressors can work on, nor more
  // contents than kMostCompressing.
  SendReady();
  while (running_.size() > 2 * static_cast<size_t>(compressors_.Threads()) ||
         (running_.size() > 1 && running_bytes_ > kMostCompressing))
    SendOldest();
}

void FrameSender::SendOldest() {
  std::unique_ptr<Batch> b = std::move(running_.front());
  running_.pop_front();
  running_bytes_ -= b->content;
  b->done.get();
  b->parts.reset();  // the pieces' rows are let go as soon as they are compressed
  totals_.frames += 1;
  totals_.bytes += b->content;
  totals_.compressed += b->frame.size();
  stream_.Frame(std::move(b->frame));
}

FrameSender::Totals FrameSender::End() {
  if (filling_) Submit();
  while (!running_.empty()) SendOldest();
  return totals_;
}

size_t FrameSender::MostHeld() const {
  // The contents being compressed and the batch being filled, each with its
  // frame (no larger than its contents, near enough), and the frames left
  // unwritten.
  const size_t batches = 2 * static_cast<size_t>(compressors_.Threads()) + 1;
  const size_t contents = std::min(kMostCompressing, batches * compressors_.Settings().frame_bytes * 2);
  return 2 * (contents + compressors_.Settings().frame_bytes) + stream_.Window();
}

}  // namespace appserver

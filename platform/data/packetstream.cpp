#include "data/packetstream.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, for the checksum flag
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "data/bigendian.h"
#include "data/detail/packet_reader.h"
#include "data/detail/storage.h"
#include "data/msgpackwriter.h"
#include "rtl/memory.h"
#include "rtl/workerpool.h"

namespace db {

EBadFrame::~EBadFrame() = default;
EPacketTooLarge::~EPacketTooLarge() = default;

namespace {

// One frame's contents at most: a sender cuts an answer much finer, and a
// forged size asks for no more than this at once.
constexpr uint64_t kMaxFrameContent = uint64_t{64} << 20;
// Decompressing is the work; a few threads keep ahead of any link. Work on
// the rows takes as many again.
constexpr size_t kDecoders = 4;
constexpr size_t kRowWorkers = 4;
// A frame's rows are worked on in stretches of this many at the most, so the
// last frame's take little longer than it took to come. A multiple of the
// rows between marks, where a stretch finds where its first row starts.
constexpr size_t kStretchRows = 4096;
static_assert(kStretchRows % TClientDataSet::Storage::kRowsPerMark == 0, "stretches start at marks");
// The buffer is reserved at the bound when the system lets it (only what is
// written is ever mapped), else at less, down to this.
constexpr size_t kLeastReserve = size_t{64} << 20;

std::string Mb(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

}  // namespace

struct PacketStream::Impl {
  Impl(size_t max, RowWork w)
      : max_bytes(max), work(std::move(w)), storage(std::make_shared<TClientDataSet::Storage>()) {
    for (size_t want = std::min(max_bytes, buf.max_size() / 2);; want /= 2) {
      try {
        buf.reserve(want);
        break;
      } catch (const std::bad_alloc&) {
        if (want <= kLeastReserve) throw;
      }
    }
    base = buf.data();
    // Huge pages: the decoders fault them in while frames still arrive, and
    // a large packet goes back to the system in a few dozen pages, not tens
    // of thousands (with small pages its release took a dozen milliseconds
    // of a month's export, after the last file).
    rtl::AdviseHugePages(base, buf.capacity());
    pool = std::make_unique<rtl::WorkerPool>(
        static_cast<int>(rtl::WorkerPool::CountFor(kDecoders + (work ? kRowWorkers : 0))));
    contexts.resize(static_cast<size_t>(pool->Threads()), nullptr);
  }
  ~Impl() {
    {
      std::unique_lock<std::mutex> lock(mutex);
      done.wait(lock, [&] { return pending == 0; });
    }
    pool->Shutdown();
    for (ZSTD_DCtx* c : contexts) ZSTD_freeDCtx(c);
  }

  // Where a frame's contents go, and whether they are there.
  struct Part {
    size_t at;
    size_t size;
    bool decoded;
  };

  // The frame's declared size, once it is known to be one whole zstd frame
  // with a checksum.
  static size_t ContentSize(uint64_t seq, std::string_view frame) {
    const std::string which = "frame " + std::to_string(seq);
    ZSTD_frameHeader h{};
    if (ZSTD_getFrameHeader(&h, frame.data(), frame.size()) != 0 || h.frameType != ZSTD_frame)
      throw EBadFrame(which + " is no zstd frame");
    if (h.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || h.frameContentSize == ZSTD_CONTENTSIZE_ERROR)
      throw EBadFrame(which + " does not declare its size");
    if (h.frameContentSize > kMaxFrameContent)
      throw EBadFrame(which + " declares " + std::to_string(h.frameContentSize) + " bytes, more than a frame holds");
    if (!h.checksumFlag) throw EBadFrame(which + " has no checksum");
    const size_t whole = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
    if (ZSTD_isError(whole)) throw EBadFrame(which + " is cut short: " + ZSTD_getErrorName(whole));
    if (whole != frame.size()) throw EBadFrame(which + " has bytes after its end");
    return static_cast<size_t>(h.frameContentSize);
  }

  static void Decompress(ZSTD_DCtx* c, uint64_t seq, char* to, size_t size, std::string_view frame) {
    const size_t n = ZSTD_decompressDCtx(c, to, size, frame.data(), frame.size());
    if (ZSTD_isError(n)) throw EBadFrame("frame " + std::to_string(seq) + ": " + ZSTD_getErrorName(n));
    if (n != size)
      throw EBadFrame("frame " + std::to_string(seq) + " holds " + std::to_string(n) + " bytes, not " +
                      std::to_string(size));
  }

  void RaiseFailure() {
    if (error) std::rethrow_exception(error);
  }

  // Frame `seq`, its bytes kept by `owner` until decoded.
  void Add(uint64_t seq, std::string_view frame, std::shared_ptr<const void> owner);

  // On a decoder: the frame's contents into their place, then the rows of
  // every frame decoded in order, by one thread at a time.
  void Decode(size_t slot, uint64_t seq, size_t index, std::string_view frame) {
    std::exception_ptr failed;
    try {
      ZSTD_DCtx*& c = contexts[slot];
      if (!c) c = ZSTD_createDCtx();
      if (!c) throw std::bad_alloc();
      Decompress(c, seq, base + parts_at(index).at, parts_at(index).size, frame);
    } catch (...) {
      failed = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (failed && !error) error = failed;
    parts[index].decoded = true;
    if (!scanning) {
      scanning = true;
      while (!error && scanned < parts.size() && parts[scanned].decoded) {
        const Part p = parts[scanned];
        const size_t first = storage->rows;
        std::vector<Stretch> stretches;
        lock.unlock();
        try {
          ScanMoreRows(std::string_view(base, p.at + p.size), p.at, *storage);
          if (work) stretches = StretchesOf(p, first);
        } catch (...) {
          failed = std::current_exception();
        }
        lock.lock();
        if (failed && !error) error = failed;
        if (!error) {
          for (Stretch& st : stretches) {
            ++pending;
            pool->Post([this, st = std::move(st)](size_t) { Work(st); });
          }
        }
        ++scanned;
      }
      scanning = false;
    }
    --pending;
    done.notify_all();
  }

  // Rows [first, ...) of a stretch, its first starting at byte `at`; `rows`
  // as its cursor reads them, the rows up to its end (the scan goes on
  // meanwhile in storage of its own).
  struct Stretch {
    std::shared_ptr<TClientDataSet::Storage> rows;
    size_t first;
    size_t at;
  };

  // The rows part `p` added after the `first` already there, in stretches.
  std::vector<Stretch> StretchesOf(const Part& p, size_t first) const {
    std::vector<Stretch> out;
    for (size_t begin = first; begin < storage->rows;) {
      const size_t end = std::min(storage->rows, (begin / kStretchRows + 1) * kStretchRows);
      auto st = std::make_shared<TClientDataSet::Storage>();
      st->fields = storage->fields;
      st->types = storage->types;
      st->rows = end;
      st->bytes = std::string_view(base, p.at + p.size);
      out.push_back({std::move(st), begin,
                     begin == first ? p.at : storage->marks[begin / TClientDataSet::Storage::kRowsPerMark]});
      begin = end;
    }
    return out;
  }

  // On a worker: the caller's work on one stretch of rows.
  void Work(const Stretch& st) {
    std::exception_ptr failed;
    try {
      TClientDataSet rows;
      rows.OpenStretch(st.rows, st.first, st.at);
      work(rows, st.first, st.rows->rows);
    } catch (...) {
      failed = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (failed && !error) error = failed;
    --pending;
    done.notify_all();
  }

  // Read under the lock by the thread that added the part; its place does
  // not change after.
  Part parts_at(size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    return parts[index];
  }

  void AddFields(std::string_view frame, size_t size) {
    std::string value(size, '\0');
    ZSTD_DCtx* c = ZSTD_createDCtx();
    if (!c) throw std::bad_alloc();
    try {
      Decompress(c, 0, value.data(), size, frame);
    } catch (...) {
      ZSTD_freeDCtx(c);
      throw;
    }
    ZSTD_freeDCtx(c);
    ScanFieldsValue(value, *storage);
    MsgPackWriter w(buf);
    w.MapHeader(2);
    w.Str("fields");
    buf.append(value);
    w.Str("rows");
    rows_at = w.Array32Header(0);
    if (buf.data() != base) throw EBadFrame("frame 0: the fields do not fit");
  }

  const size_t max_bytes;
  const RowWork work;
  std::string buf;  // the packet: its header, then the rows as they come
  char* base = nullptr;
  size_t rows_at = 0;  // the rows' count in the header
  uint64_t next_seq = 0;
  uint64_t content = 0;  // the frames' contents together
  std::unique_ptr<rtl::WorkerPool> pool;
  std::vector<ZSTD_DCtx*> contexts;  // by the decoder's slot

  std::mutex mutex;
  std::condition_variable done;
  std::vector<Part> parts;  // frames 1, 2, ...
  size_t scanned = 0;       // parts whose rows were read, in order
  bool scanning = false;
  size_t pending = 0;  // frames handed to the decoders and not done
  std::exception_ptr error;
  std::shared_ptr<TClientDataSet::Storage> storage;
};

PacketStream::PacketStream(size_t max_bytes, RowWork work)
    : impl_(std::make_unique<Impl>(max_bytes, std::move(work))) {}

PacketStream::~PacketStream() = default;

void PacketStream::Add(uint64_t seq, std::string frame) {
  auto owned = std::make_shared<std::string>(std::move(frame));
  const std::string_view bytes(*owned);
  impl_->Add(seq, bytes, std::move(owned));
}

void PacketStream::Add(uint64_t seq, std::unique_ptr<char[]> message, size_t from, size_t size) {
  std::shared_ptr<const char[]> owned(std::move(message));
  const std::string_view bytes(owned.get() + from, size);
  impl_->Add(seq, bytes, std::move(owned));
}

void PacketStream::Impl::Add(uint64_t seq, std::string_view frame, std::shared_ptr<const void> owner) {
  Impl& m = *this;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    m.RaiseFailure();
  }
  if (seq != m.next_seq)
    throw EBadFrame("frame " + std::to_string(seq) + " came where frame " + std::to_string(m.next_seq) + " was due");
  const size_t size = Impl::ContentSize(seq, frame);
  const uint64_t reach = m.buf.size() + size + (seq == 0 ? 32 : 0);
  if (reach > m.buf.capacity())
    throw EPacketTooLarge("the data packet passes " + Mb(m.buf.capacity()) + ", the most it may take here", reach);
  m.content += size;
  ++m.next_seq;
  if (seq == 0) {
    m.AddFields(frame, size);
    return;
  }
  const size_t at = m.buf.size();
  // Within the reserved room: the bytes do not move, and the decoders write
  // past what is resized only into parts of their own.
  m.buf.resize(at + size);
  size_t index;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    index = m.parts.size();
    m.parts.push_back(Impl::Part{at, size, false});
    ++m.pending;
  }
  m.pool->Post([&m, seq, index, frame, owner = std::move(owner)](size_t slot) { m.Decode(slot, seq, index, frame); });
}

void PacketStream::RaiseFailure() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->RaiseFailure();
}

Variant PacketStream::Finish(uint64_t frames, uint64_t rows, uint64_t bytes) {
  Impl& m = *impl_;
  {
    std::unique_lock<std::mutex> lock(m.mutex);
    m.done.wait(lock, [&] { return m.pending == 0; });
    m.RaiseFailure();
  }
  if (m.next_seq == 0) throw EBadFrame("no frame came");
  TClientDataSet::Storage& st = *m.storage;
  auto differ = [](const char* what, uint64_t said, uint64_t came) {
    throw EBadFrame(std::string("the answer says ") + std::to_string(said) + " " + what + ", " + std::to_string(came) +
                    " came");
  };
  if (frames != m.next_seq) differ("frames", frames, m.next_seq);
  if (rows != st.rows) differ("rows", rows, st.rows);
  if (bytes != m.content) differ("bytes", bytes, m.content);
  if (st.rows > 0xffffffffULL) throw EDatabaseError("Invalid data packet: more rows than a packet holds");
  StoreBigEndian32(&m.buf[m.rows_at], static_cast<uint32_t>(st.rows));
  auto* owned = new std::string(std::move(m.buf));
  std::shared_ptr<const std::string> shared(owned, ScannedPacket{m.storage});
  return Variant::FromBytes(std::move(shared));
}

}  // namespace db

#include "rtl/textfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "rtl/detail/replace.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"

namespace rtl {

struct TextFile::Impl {
  // Big enough that a line is a memcpy and a write(2) moves 256 KiB.
  static constexpr size_t kCapacity = 256 * 1024;

  std::string name;  // as the caller gave it
  std::string path;  // mapped for the OS
  // kReplaceOnClose: the file put in place at CloseFile, and the name of the
  // temporary file in the target's folder, held open as `dir_fd`, written
  // until then ("" while it has none).
  bool replace = false;
  detail::ReplaceTarget target;
  int dir_fd = -1;
  std::string temp_name;
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  size_t used = 0;
  off_t written = 0;  // bytes handed to the OS so far
};

TextFile::Impl& TextFileImpl(TextFile& f) { return *f.impl_; }

namespace {

using Impl = TextFile::Impl;

// Drops the open file after a failure or a discard: the descriptor is
// closed and a temporary file removed, so the former file stays as it was.
void Abandon(Impl& im) {
  if (im.fd >= 0) close(im.fd);
  im.fd = -1;
  im.used = 0;
  im.replace = false;
  if (!im.temp_name.empty()) {
    unlinkat(im.dir_fd, im.temp_name.c_str(), 0);
    im.temp_name.clear();
  }
  if (im.dir_fd >= 0) close(im.dir_fd);
  im.dir_fd = -1;
}

[[noreturn]] void Fail(Impl& im, int code, const char* operation) {
  Abandon(im);
  throw EInOutError(code, im.name, operation);
}

[[noreturn]] void NotOpen(Impl& im, const char* operation) { throw EInOutError(EBADF, im.name, operation); }

void WriteAll(Impl& im, const char* data, size_t size, const char* operation) {
  while (size > 0) {
    const ssize_t n = ::write(im.fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(im, errno, operation);
    }
    if (n == 0) Fail(im, ENOSPC, operation);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// A replace that has former lines to keep waits for the disk before it takes
// their place, so a crash leaves the former file or the new one whole. A new
// file keeps nothing of before: it goes to the system's cache as any file
// does, and the run does not wait for the disk.
bool Durable(const Impl& im) { return im.replace && im.target.exists; }

// A file that is synced at close starts its write-back as it goes, so the
// disk works while the writer formats the next lines and the sync at close
// waits only for the last stretch. Best effort: the sync reports failures.
void StartWriteBack(Impl& im, size_t size) {
  if (!Durable(im)) return;
  sync_file_range(im.fd, im.written, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

void FlushBuffer(Impl& im, const char* operation) {
  if (im.used == 0) return;
  const size_t size = im.used;
  im.used = 0;
  WriteAll(im, im.buffer.get(), size, operation);
  StartWriteBack(im, size);
  im.written += static_cast<off_t>(size);
}

void WriteSlow(Impl& im, std::string_view text) {
  if (im.fd < 0) NotOpen(im, "write to closed file");
  FlushBuffer(im, "write");
  if (text.size() >= Impl::kCapacity) {
    WriteAll(im, text.data(), text.size(), "write");
    StartWriteBack(im, text.size());
    im.written += static_cast<off_t>(text.size());
  } else {
    std::memcpy(im.buffer.get(), text.data(), text.size());
    im.used = text.size();
  }
}

inline void Put(Impl& im, std::string_view text) {
  if (im.fd >= 0 && text.size() <= Impl::kCapacity - im.used) {
    std::memcpy(im.buffer.get() + im.used, text.data(), text.size());
    im.used += text.size();
  } else {
    WriteSlow(im, text);
  }
}

void Open(TextFile& f, int flags, bool replace) {
  Impl& im = TextFileImpl(f);
  if (im.fd >= 0) CloseFile(f);
  im.path = MapPath(im.name);
  if (!im.buffer) im.buffer.reset(new char[Impl::kCapacity]);
  im.used = 0;
  im.written = 0;
  if (!replace) {
    const int fd = ::open(im.path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw EInOutError(errno, im.name, "open");
    im.fd = fd;
    return;
  }
  im.target = detail::CheckTarget(im.name, im.path);
  im.fd = detail::CreateTemporary(im.target, im.dir_fd, im.temp_name);
  im.replace = true;
}

}  // namespace

TextFile::TextFile() : impl_(new Impl) {}

TextFile::~TextFile() { DiscardFile(*this); }

bool TextFile::IsOpen() const { return impl_->fd >= 0; }

const std::string& TextFile::Name() const { return impl_->name; }

void AssignFile(TextFile& f, std::string_view path) {
  Impl& im = TextFileImpl(f);
  if (im.fd >= 0) throw EInOutError(EBUSY, im.name, "assign open file");
  im.name.assign(path.data(), path.size());
}

void Rewrite(TextFile& f, RewriteMode mode) { Open(f, O_TRUNC, mode == RewriteMode::kReplaceOnClose); }

void Append(TextFile& f) { Open(f, O_APPEND, false); }

void Write(TextFile& f, std::string_view text) { Put(TextFileImpl(f), text); }

void WriteLn(TextFile& f) { Put(TextFileImpl(f), std::string_view("\r\n", 2)); }

void WriteLn(TextFile& f, std::string_view text) {
  Impl& im = TextFileImpl(f);
  if (im.fd >= 0 && text.size() + 2 <= Impl::kCapacity - im.used) {
    char* p = im.buffer.get() + im.used;
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\r';
    p[text.size() + 1] = '\n';
    im.used += text.size() + 2;
    return;
  }
  Put(im, text);
  Put(im, std::string_view("\r\n", 2));
}

char* ReserveWrite(TextFile& f, size_t max) {
  static_assert(kMaxReserve <= Impl::kCapacity, "a reservation fits an empty buffer");
  Impl& im = TextFileImpl(f);
  if (im.fd >= 0 && max <= kMaxReserve && max <= Impl::kCapacity - im.used) return im.buffer.get() + im.used;
  if (im.fd < 0) NotOpen(im, "write to closed file");
  if (max > kMaxReserve) throw EInOutError(EINVAL, im.name, "reserve");
  FlushBuffer(im, "write");
  return im.buffer.get();
}

void CommitWrite(TextFile& f, size_t n) {
  Impl& im = TextFileImpl(f);
  // A failed flush in between closed the file: what was formatted is lost
  // with the rest, and the failure was raised there.
  if (im.fd >= 0 && n <= Impl::kCapacity - im.used) im.used += n;
}

void SyncFile(TextFile& f) {
  Impl& im = TextFileImpl(f);
  if (im.fd < 0) NotOpen(im, "flush closed file");
  FlushBuffer(im, "flush");
  if (Durable(im) && fsync(im.fd) != 0) Fail(im, errno, "sync");
}

void CloseFile(TextFile& f) {
  Impl& im = TextFileImpl(f);
  if (im.fd < 0) NotOpen(im, "close closed file");
  FlushBuffer(im, "flush");
  if (im.replace) {
    if (Durable(im) && fsync(im.fd) != 0) Fail(im, errno, "sync");
    // In place while still open and locked, so no later run takes it for
    // one left behind.
    if (const int code = detail::PutInPlace(im.fd, im.dir_fd, im.target, im.temp_name)) Fail(im, code, "rename");
    im.replace = false;
    close(im.dir_fd);
    im.dir_fd = -1;
  }
  const int fd = im.fd;
  im.fd = -1;
  if (close(fd) != 0) {
    const int code = errno;
    Fail(im, code, "close");
  }
}

void DiscardFile(TextFile& f) {
  Impl& im = TextFileImpl(f);
  if (im.fd < 0) return;
  if (!im.replace && im.used > 0) {
    // A plain file keeps what was written; failures are not reported here.
    const char* p = im.buffer.get();
    size_t left = im.used;
    while (left > 0) {
      const ssize_t n = ::write(im.fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  Abandon(im);
}

}  // namespace rtl

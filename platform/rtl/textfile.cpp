#include "rtl/textfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/files.h"

namespace rtl {

struct TextFile::Impl {
  // Big enough that a line is a memcpy and a write(2) moves 256 KiB.
  static constexpr size_t kCapacity = 256 * 1024;

  std::string name;       // as the caller gave it
  std::string path;       // mapped for the OS
  std::string temp_path;  // kReplaceOnClose: what is written until CloseFile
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
  if (!im.temp_path.empty()) {
    unlink(im.temp_path.c_str());
    im.temp_path.clear();
  }
}

[[noreturn]] void Fail(Impl& im, int code, const char* operation) {
  Abandon(im);
  throw EInOutError(code, im.name, operation);
}

[[noreturn]] void NotOpen(Impl& im, const char* operation) {
  throw EInOutError(EBADF, im.name, operation);
}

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

// A file that is synced at close starts its write-back as it goes, so the
// disk works while the writer formats the next lines and the sync at close
// waits only for the last stretch. Best effort: the sync reports failures.
void StartWriteBack(Impl& im, size_t size) {
  if (im.temp_path.empty()) return;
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

std::string TempName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  uint64_t x = static_cast<uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 29, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 32;
    tag += kChars[x % 62];
  }
  return dir + "." + base + "." + tag + ".tmp";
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
  struct stat former;
  const bool exists = stat(im.path.c_str(), &former) == 0;
  if (exists && S_ISDIR(former.st_mode)) throw EInOutError(EISDIR, im.name, "open");
  for (int attempt = 0;; ++attempt) {
    std::string temp = TempName(im.path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      im.fd = fd;
      im.temp_path = std::move(temp);
      break;
    }
    if (errno != EEXIST || attempt == 100) throw EInOutError(errno, im.name, "open");
  }
  // The new file keeps the permissions of the one it replaces.
  if (exists) fchmod(im.fd, former.st_mode & 07777);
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

void Rewrite(TextFile& f, RewriteMode mode) {
  Open(f, O_TRUNC, mode == RewriteMode::kReplaceOnClose);
}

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
  if (im.fd >= 0 && max <= kMaxReserve && max <= Impl::kCapacity - im.used)
    return im.buffer.get() + im.used;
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

void CloseFile(TextFile& f) {
  Impl& im = TextFileImpl(f);
  if (im.fd < 0) NotOpen(im, "close closed file");
  FlushBuffer(im, "flush");
  if (!im.temp_path.empty() && fsync(im.fd) != 0) Fail(im, errno, "sync");
  const int fd = im.fd;
  im.fd = -1;
  if (close(fd) != 0) {
    const int code = errno;
    Fail(im, code, "close");
  }
  if (!im.temp_path.empty()) {
    if (rename(im.temp_path.c_str(), im.path.c_str()) != 0) Fail(im, errno, "rename");
    im.temp_path.clear();
    // Make the rename itself durable; the data already is.
    const size_t slash = im.path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : im.path.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
}

void DiscardFile(TextFile& f) {
  Impl& im = TextFileImpl(f);
  if (im.fd < 0) return;
  if (im.temp_path.empty() && im.used > 0) {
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

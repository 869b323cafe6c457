// The exception classes of the run-time library. Failures are exceptions,
// never error codes; every message names its subject and the reason.
#pragma once

#include <stdexcept>
#include <string>

#include "rtl/export.h"

namespace rtl {

/// Base of every exception the platform, the client package and the modules
/// raise. Message() is the text shown to the operator (CP1252).
class PLATFORM_API Exception : public std::exception {
 public:
  explicit Exception(std::string message);
  ~Exception() override;
  const char* what() const noexcept override;
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

/// Ends the current action silently: the application's exception handling
/// shows nothing for it.
class PLATFORM_API EAbort : public Exception {
 public:
  EAbort();
  explicit EAbort(std::string message);
  ~EAbort() override;
};

/// An input/output failure of a file operation. Code() is the OS error
/// (errno), Path() the file as the caller named it, Operation() what was tried.
class PLATFORM_API EInOutError : public Exception {
 public:
  EInOutError(int code, std::string path, std::string operation);
  /// The same with a message of the caller's (already in the operator's
  /// language), for a failure the OS error alone would not explain.
  EInOutError(int code, std::string path, std::string operation, std::string message);
  ~EInOutError() override;
  int Code() const { return code_; }
  const std::string& Path() const { return path_; }
  const std::string& Operation() const { return operation_; }

 private:
  int code_;
  std::string path_;
  std::string operation_;
};

/// A text that cannot be converted: not a date, not a number, or a character
/// that CP1252 cannot hold.
class PLATFORM_API EConvertError : public Exception {
 public:
  using Exception::Exception;
  ~EConvertError() override;
};

}  // namespace rtl

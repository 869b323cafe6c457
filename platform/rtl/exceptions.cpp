#include "rtl/exceptions.h"

#include <locale.h>
#include <string.h>

#include <utility>

namespace rtl {

namespace {

// The OS text of an error code in English: messages are CP1252 and must not
// depend on the user's locale (a translated text would be UTF-8).
std::string ErrorText(int code) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c_locale != static_cast<locale_t>(0)) return strerror_l(code, c_locale);
  char buf[256];
  return strerror_r(code, buf, sizeof buf);
}

}  // namespace

Exception::Exception(std::string message) : message_(std::move(message)) {}
Exception::~Exception() = default;
const char* Exception::what() const noexcept { return message_.c_str(); }

EAbort::EAbort() : Exception("Operation aborted") {}
EAbort::EAbort(std::string message) : Exception(std::move(message)) {}
EAbort::~EAbort() = default;

EInOutError::EInOutError(int code, std::string path, std::string operation)
    : Exception("Cannot " + operation + " '" + path + "': " + ErrorText(code)),
      code_(code),
      path_(std::move(path)),
      operation_(std::move(operation)) {}
EInOutError::~EInOutError() = default;

EConvertError::~EConvertError() = default;

}  // namespace rtl

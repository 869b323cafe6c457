#include "rtl/exceptions.h"

#include <cstring>
#include <utility>

#include "rtl/rtlconsts.h"

namespace rtl {

namespace res {

ResourceModule& Resources() {
  static ResourceModule module("desk_rtl");
  return module;
}

}  // namespace res

namespace {

// An operation named by one of the library's own words is shown in the
// operator's language; any other as the caller wrote it.
std::string OperationText(const std::string& operation) {
  for (const ResString* r : res::kAllResources) {
    if (std::strncmp(r->id, "SOp", 3) == 0 && operation == r->text) return LoadResString(*r);
  }
  return operation;
}

}  // namespace

Exception::Exception(std::string message) : message_(std::move(message)) {}
Exception::~Exception() = default;
const char* Exception::what() const noexcept { return message_.c_str(); }

EAbort::EAbort() : Exception(LoadResString(res::SOperationAborted)) {}
EAbort::EAbort(std::string message) : Exception(std::move(message)) {}
EAbort::~EAbort() = default;

EInOutError::EInOutError(int code, std::string path, std::string operation)
    : Exception(FmtLoadStr(res::SInOutError, {OperationText(operation), path, SysErrorMessage(code)})),
      code_(code),
      path_(std::move(path)),
      operation_(std::move(operation)) {}
EInOutError::EInOutError(int code, std::string path, std::string operation, std::string message)
    : Exception(std::move(message)), code_(code), path_(std::move(path)), operation_(std::move(operation)) {}
EInOutError::~EInOutError() = default;

EConvertError::~EConvertError() = default;

}  // namespace rtl

// The error of the data layer: a packet that cannot be read, a missing
// field, a value of the wrong type, a failure of the database behind it.
#pragma once

#include "rtl/exceptions.h"
#include "rtl/export.h"

namespace db {

class PLATFORM_API EDatabaseError : public rtl::Exception {
 public:
  using Exception::Exception;
  ~EDatabaseError() override;
};

}  // namespace db

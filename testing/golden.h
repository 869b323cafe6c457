// Test support: a text compared with a reviewed file in the tree.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "testing/files.h"

namespace testing_support {

/// Expects `actual` to equal the golden file `file` (relative to
/// $DESK_SOURCE_DIR). With DESK_UPDATE_GOLDEN=1 in the environment the file
/// is written from `actual` instead (review the change with git diff).
inline void ExpectGolden(const std::string& actual, const std::string& file) {
  const char* top = getenv("DESK_SOURCE_DIR");
  ASSERT_NE(top, nullptr) << "DESK_SOURCE_DIR names the source tree (ctest sets it)";
  const std::string path = std::string(top) + "/" + file;
  if (const char* update = getenv("DESK_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    WriteFile(path, actual);
    std::cout << "wrote " << path << "\n";
    return;
  }
  EXPECT_EQ(ReadFile(path), actual) << "differs from " << file << " (DESK_UPDATE_GOLDEN=1 writes it anew, for review)";
}

}  // namespace testing_support

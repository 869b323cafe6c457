/*
 * Checks the connection's resource strings against their pt_BR file; an empty list of problems
 * passes.
 */
#include "net/netconsts.h"

#include <gtest/gtest.h>

#include "testing/resources.h"

namespace {

TEST(NetResources, EveryTextHasItsTranslation) {
  EXPECT_EQ(testing_support::ResourceFileProblems(net::res::kAllResources, "platform/net/pt_BR.res"),
            std::vector<std::string>{});
}

}  // namespace

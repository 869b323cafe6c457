#include "net/netconsts.h"

#include <gtest/gtest.h>

#include "rtl/testsupport.h"

namespace {

TEST(NetResources, EveryTextHasItsTranslation) {
  EXPECT_EQ(rtl::testing::ResourceFileProblems(net::res::kAllResources, "platform/net/pt_BR.res"),
            std::vector<std::string>{});
}

}  // namespace

#include "common/formatted.h"

#include <gtest/gtest.h>

#include <string>

namespace veldrix {
namespace {

TEST(Formatted, FillsEveryConversionAndKeepsTextPastAnyFixedBuffer) {
  EXPECT_EQ(formatted("SDMSG.%d to SDMSG.%d", 3, 15), "SDMSG.3 to SDMSG.15");
  EXPECT_EQ(formatted("%s: %zu blocks", "SDMSG.1", std::size_t{10}), "SDMSG.1: 10 blocks");
  EXPECT_EQ(formatted("%s", ""), "");
  const std::string long_part(700, 'x');
  const std::string text = formatted("[%s]", long_part.c_str());
  EXPECT_EQ(text, "[" + long_part + "]");
  EXPECT_EQ(text.size(), long_part.size() + 2);
}

}  // namespace
}  // namespace veldrix

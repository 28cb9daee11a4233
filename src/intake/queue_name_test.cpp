#include "intake/queue_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace veldrix::intake {
namespace {

TEST(QueueName, IsSdmsgAndItsNumberInAnyCase) {
  EXPECT_TRUE(is_queue_name("SDMSG.1", 1));
  EXPECT_TRUE(is_queue_name("sdmsg.998", 998));
  EXPECT_TRUE(is_queue_name("SdMsG.12", 12));
  for (const auto& [name, number] : std::vector<std::pair<std::string, int>>{
           {"SDMSG.01", 1}, {"SDMSG.1 ", 1}, {"SDMSG.0", 0}, {"SDMSG.999", 999}, {"SDMSG.2", 1},
           {"./SDMSG.1", 1}, {"SDMSG.1/..", 1}, {"", 1}}) {
    EXPECT_FALSE(is_queue_name(name, number)) << name;
  }
}

}  // namespace
}  // namespace veldrix::intake

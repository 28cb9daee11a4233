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

// Each count of digits, and the numbers where one more begins.
TEST(QueueName, IsTheNumberInDecimalAfterSdmsg) {
  for (const auto& [number, name] : std::vector<std::pair<int, std::string>>{
           {1, "SDMSG.1"}, {9, "SDMSG.9"}, {10, "SDMSG.10"}, {99, "SDMSG.99"},
           {100, "SDMSG.100"}, {407, "SDMSG.407"}, {998, "SDMSG.998"}}) {
    EXPECT_EQ(queue_name(number), name);
    EXPECT_TRUE(is_queue_name(name, number)) << name;
  }
}

}  // namespace
}  // namespace veldrix::intake

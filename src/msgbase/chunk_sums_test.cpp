#include "msgbase/chunk_sums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace veldrix::msgbase {
namespace {

// The sums are kept in intent records on disk: a run must compute exactly what an
// earlier build wrote, or its recovery would take its own bytes for another writer's.
// Lengths around each word and each turn of the loop, and whole records and sectors.
TEST(ChunkSum, KeepsTheSumsThatRecordsOnDiskHold) {
  std::vector<std::uint8_t> bytes(1200);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const struct {
    std::size_t length;
    std::uint32_t sum;
  } kCases[] = {
      {0, 0x0FB13233u},   {1, 0x99F01669u},   {7, 0xFE67FEA7u},   {8, 0xBC3CE43Au},
      {9, 0xF123F045u},   {31, 0xC46CE901u},  {32, 0x353C65E9u},  {33, 0x6E88CE8Au},
      {63, 0x0BF40FDFu},  {128, 0x66062950u}, {256, 0x891CF502u}, {511, 0x54F220A0u},
      {512, 0xD2A82CAFu}, {1200, 0xD08114ECu},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(chunk_sum(std::span<const std::uint8_t>(bytes).first(c.length)), c.sum)
        << c.length << " bytes";
  }
}

}  // namespace
}  // namespace veldrix::msgbase

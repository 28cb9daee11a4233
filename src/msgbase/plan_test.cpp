#include "msgbase/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/little_endian.h"

namespace veldrix::msgbase {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr LocalTime kNewYearsEve{1999, 12, 31, 23, 59};

// A message of `text_blocks` blocks, each holding a few characters that tell it apart.
OutgoingMessage message_of(std::size_t text_blocks, char tag = 'a') {
  OutgoingMessage message;
  message.from_name = "Door Keeper";
  message.to_name = "All";
  message.subject = "Scores";
  for (std::size_t i = 0; i < text_blocks; ++i) {
    const std::string text = std::string(1, tag) + " block " + std::to_string(i);
    message.blocks[i][0] = static_cast<std::uint8_t>(text.size());
    std::memcpy(message.blocks[i].data() + 1, text.data(), text.size());
  }
  message.block_count = text_blocks;
  return message;
}

RunSettings conference_five() {
  RunSettings settings;
  settings.conference = 5;
  settings.conference_flag = true;
  settings.conference_short_name = "GENERAL ";
  return settings;
}

BaseSizes sizes(std::uint64_t ptr, std::uint64_t idx, std::uint64_t dat) {
  return {{ptr > 0, ptr}, {idx > 0, idx}, {dat > 0, dat}};
}

void put_text(Bytes& record, std::size_t offset, std::string_view text) {
  record[offset] = static_cast<std::uint8_t>(text.size());
  std::memcpy(record.data() + offset + 1, text.data(), text.size());
}

Bytes record_of(std::span<const std::uint8_t> file, std::size_t size, std::size_t k) {
  const auto from = file.subspan(size * k, size);
  return Bytes(from.begin(), from.end());
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(RunPlan, FirstMessageIntoAnEmptyConferenceIsEveryByteAsTheHostLaysItOut) {
  RunPlan plan(BaseSizes{});
  const OutgoingMessage message = message_of(3);
  ASSERT_TRUE(plan.add(message, conference_five(), kNewYearsEve));

  // The header at the host's own offsets, everything else zero.
  Bytes header(256, 0);
  put_text(header, 0, "12-31-1999 23:59");
  put_text(header, 18, "Door Keeper");
  put_text(header, 49, "All");
  put_text(header, 80, "All");
  put_text(header, 111, "Scores");
  header[152] = 1;                        // flagged
  put_u16(header, 160, 0);                // first block
  put_u16(header, 162, 3);                // N, the zero block not counted
  put_u16(header, 164, 5);                // conference
  put_u32(header, 166, 1);                // message number
  put_text(header, 170, "GENERAL ");
  EXPECT_EQ(Bytes(plan.headers().begin(), plan.headers().end()), header);

  Bytes index(16, 0);
  put_u32(index, 0, name_hash("Door Keeper"));  // checked against zlib in records_test
  put_u32(index, 4, name_hash("All"));
  put_u32(index, 8, 1);
  put_u32(index, 12, 1);
  EXPECT_EQ(Bytes(plan.index_records().begin(), plan.index_records().end()), index);

  ASSERT_EQ(plan.blocks().size(), 128u * 4);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(record_of(plan.blocks(), 128, i),
              Bytes(message.blocks[i].begin(), message.blocks[i].end()))
        << "block " << i;
  }
  EXPECT_TRUE(all_zero(plan.blocks().subspan(128 * 3))) << "the closing zero block";

  ASSERT_EQ(plan.messages().size(), 1u);
  EXPECT_EQ(plan.messages()[0].number, 1u);
  EXPECT_EQ(plan.messages()[0].first_block, 0);
  EXPECT_EQ(plan.messages()[0].block_count, 3u);
  EXPECT_EQ(plan.next_number(), 2u);
  EXPECT_EQ(plan.next_block(), 4u);
}

// Three messages of 3, 2 and 1 blocks: each starts after the one before's zero block,
// and each file's records lie back to back in one buffer.
TEST(RunPlan, MessagesFollowEachOtherBackToBackInOneBufferPerFile) {
  RunPlan plan(BaseSizes{});
  const OutgoingMessage messages[] = {message_of(3, 'a'), message_of(2, 'b'), message_of(1, 'c')};
  for (const OutgoingMessage& message : messages) {
    ASSERT_TRUE(plan.add(message, conference_five(), kNewYearsEve));
  }

  ASSERT_EQ(plan.headers().size(), 256u * 3);
  ASSERT_EQ(plan.index_records().size(), 16u * 3);
  ASSERT_EQ(plan.blocks().size(), 128u * (4 + 3 + 2));
  const std::uint16_t first_blocks[] = {0, 4, 7};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("message " + std::to_string(k + 1));
    const Bytes header = record_of(plan.headers(), 256, k);
    const Bytes index = record_of(plan.index_records(), 16, k);
    EXPECT_EQ(get_u32(header, 166), k + 1);
    EXPECT_EQ(get_u16(header, 160), first_blocks[k]);
    EXPECT_EQ(get_u16(header, 162), messages[k].block_count);
    EXPECT_EQ(get_u32(index, 8), k + 1);
    EXPECT_EQ(get_u32(index, 12), k + 1);
    for (std::size_t b = 0; b < messages[k].block_count; ++b) {
      EXPECT_EQ(record_of(plan.blocks(), 128, first_blocks[k] + b),
                Bytes(messages[k].blocks[b].begin(), messages[k].blocks[b].end()))
          << "block " << b;
    }
    EXPECT_TRUE(all_zero(record_of(plan.blocks(), 128, first_blocks[k] + messages[k].block_count)))
        << "its zero block";
  }
  EXPECT_EQ(plan.next_number(), 4u);
  EXPECT_EQ(plan.next_block(), 9u);
}

TEST(RunPlan, NumbersAndFirstBlockComeFromSizesRoundedDownToWholeRecords) {
  struct Case {
    std::uint64_t idx, dat;
    std::uint32_t number;
    std::uint16_t first_block;
  };
  const Case cases[] = {
      {0, 0, 1, 0},     {15, 127, 1, 0},  {16, 128, 2, 1},
      {40, 300, 3, 2},  // two and a half index records, two and a bit blocks
      {32, 640, 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("IDX " + std::to_string(c.idx) + " bytes, DAT " + std::to_string(c.dat));
    RunPlan plan(sizes(256, c.idx, c.dat));
    ASSERT_TRUE(plan.add(message_of(1), conference_five(), kNewYearsEve));
    EXPECT_EQ(plan.messages()[0].number, c.number);
    EXPECT_EQ(plan.messages()[0].first_block, c.first_block);
    EXPECT_EQ(get_u32(plan.headers(), 166), c.number);
    EXPECT_EQ(get_u16(plan.headers(), 160), c.first_block);
  }
}

TEST(RunPlan, ABaseOfMoreBlocksThanAHeaderCanPointPastIsFull) {
  RunPlan last_fits(sizes(0, 0, 128u * 65535));
  ASSERT_TRUE(last_fits.add(message_of(1), conference_five(), kNewYearsEve));
  EXPECT_EQ(last_fits.messages()[0].first_block, 65535);

  // The message after it would start at block 65537; so would any into a base of
  // 65536 blocks or more.
  RunPlan full(sizes(0, 0, 128u * 65536));
  for (RunPlan* plan : {&last_fits, &full}) {
    const std::size_t messages = plan->messages().size();
    const std::size_t header_bytes = plan->headers().size();
    const std::uint32_t next_number = plan->next_number();
    EXPECT_FALSE(plan->add(message_of(1), conference_five(), kNewYearsEve));
    EXPECT_EQ(plan->messages().size(), messages);
    EXPECT_EQ(plan->headers().size(), header_bytes);
    EXPECT_EQ(plan->index_records().size(), 16 * messages);
    EXPECT_EQ(plan->blocks().size(), 128 * 2 * messages);
    EXPECT_EQ(plan->next_number(), next_number);
  }
  EXPECT_TRUE(full.empty());
}


// Moved behind what the board appended, a plan takes new numbers and first blocks; a
// file smaller than the plan found it, or gone, is no base to move behind: the plan
// stays as it was, whatever it would have wrapped to.
TEST(RunPlan, IsMovedBehindAGrownBaseAndNeverOntoAShrunkenOne) {
  const BaseSizes found = sizes(2 * 256, 2 * 16, 5 * 128);
  struct Case {
    const char* label;
    BaseSizes now;
    bool moved;
  };
  BaseSizes ptr_gone = found;
  ptr_gone[kPtr] = {};
  const Case cases[] = {
      {"one message more", sizes(3 * 256, 3 * 16, 8 * 128), true},
      {"a shorter .DAT", sizes(3 * 256, 3 * 16, 4 * 128), false},
      {"a shorter .IDX", sizes(3 * 256, 1 * 16, 8 * 128), false},
      {"a shorter .PTR", sizes(1 * 256, 3 * 16, 8 * 128), false},
      {"no .PTR", ptr_gone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunPlan plan(found);
    ASSERT_TRUE(plan.add(message_of(2), conference_five(), kNewYearsEve));
    const std::vector<std::uint8_t> headers(plan.headers().begin(), plan.headers().end());
    EXPECT_EQ(plan.rebase(c.now), c.moved);
    EXPECT_EQ(shrunk_file(found, c.now) == kBaseFiles, c.moved);
    EXPECT_EQ(plan.before(), c.moved ? c.now : found);
    EXPECT_EQ(plan.messages()[0].number, c.moved ? 4u : 3u);
    EXPECT_EQ(plan.messages()[0].first_block, c.moved ? 8u : 5u);
    EXPECT_EQ(get_u32(plan.headers(), 166), plan.messages()[0].number);
    if (!c.moved) {
      EXPECT_TRUE(std::equal(headers.begin(), headers.end(), plan.headers().begin(), plan.headers().end()));
    }
  }
}

}  // namespace
}  // namespace veldrix::msgbase

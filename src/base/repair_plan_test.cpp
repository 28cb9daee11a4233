#include "base/repair_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "msgbase/records.h"

namespace veldrix::base {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Files {
  Bytes ptr, idx, dat;
};

// Message `number` from `from`, its `blocks` text blocks at `first_block` of .DAT.
msgbase::HeaderRecord header_of(std::uint32_t number, const std::string& from, std::uint16_t first_block,
                                std::uint16_t blocks) {
  msgbase::HeaderFields fields;
  fields.date_time = "01-02-2026 03:04";
  fields.from_name = from;
  fields.to_name = "All";
  fields.subject = "Subject " + std::to_string(number);
  fields.first_block = first_block;
  fields.block_count = blocks;
  fields.conference = 5;
  fields.message_number = number;
  return msgbase::encode_header(fields);
}

void append(Bytes& to, std::span<const std::uint8_t> bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Appends a message as the board does, numbered `number` (by default from the size of
// .IDX): its header, its index record when `indexed`, and its blocks with the zero block
// when `with_blocks`.
void post(Files& files, const std::string& from, std::uint16_t blocks, std::uint32_t number = 0,
          bool indexed = true, bool with_blocks = true) {
  if (number == 0) number = static_cast<std::uint32_t>(files.idx.size() / 16 + 1);
  const auto first = static_cast<std::uint16_t>(files.dat.size() / 128);
  const msgbase::HeaderRecord header = header_of(number, from, first, blocks);
  append(files.ptr, header);
  if (indexed) append(files.idx, msgbase::encode_index(header));
  if (!with_blocks) return;
  for (std::uint16_t b = 0; b <= blocks; ++b) {
    Bytes block(128, 0);
    if (b < blocks) {
      block[0] = 10;
      std::fill(block.begin() + 1, block.begin() + 11, static_cast<std::uint8_t>('a' + b));
    }
    append(files.dat, block);
  }
}

// Three messages: blocks 0 to 1 (and zero block 2), 3 to 5 (6), 7 (8).
Files three_messages() {
  Files files;
  post(files, "Ann", 2);
  post(files, "Bob", 3);
  post(files, "Cyd", 1);
  return files;
}

// Two messages, then headers 3 and 4 of a run that put no index record in, and the
// board's post after them, numbered 3 from .IDX.
void headers_then_the_boards_post(Files& f) {
  f.ptr.resize(512);
  f.idx.resize(32);
  f.dat.resize(7 * 128);
  post(f, "Run", 1, 3, /*indexed=*/false);
  post(f, "Run", 1, 4, /*indexed=*/false);
  post(f, "Bdy", 1, 3);
}

Bytes first(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(count));
}

TEST(RepairPlan, MendsWhatATornWriteOrATornPostLeavesAndNothingElse) {
  const Files sound = three_messages();
  ASSERT_EQ(sound.dat.size(), 9u * 128);
  struct Case {
    const char* label;
    std::function<void(Files&)> damage;
    std::function<void(Files&)> expected;  // the sound base made what the repair leaves
    std::vector<std::string> steps;        // each step's text, in order
  };
  const auto unchanged = [](Files&) {};
  const Case cases[] = {
      {"a sound base", unchanged, unchanged, {}},
      {"torn last header", [](Files& f) { f.ptr.erase(f.ptr.end() - 10, f.ptr.end()); },
       [](Files& f) { f.ptr.resize(512), f.idx.resize(32); },
       {"cut the torn last header (246 bytes)", "cut index record 3, past the last message"}},
      {"torn last index record", [](Files& f) { f.idx.resize(40); }, unchanged,
       {"cut the torn last index record (8 bytes)", "rebuilt index record 3 from its header"}},
      {"an index record lost in the middle", [](Files& f) { std::fill(f.idx.begin() + 16, f.idx.begin() + 32, 0); },
       unchanged, {"rebuilt index record 2 from its header"}},
      {".IDX shorter than .PTR", [](Files& f) { f.idx.resize(16); }, unchanged,
       {"rebuilt index records 2 to 3 from their headers"}},
      {"no index record at all", [](Files& f) { f.idx.clear(); }, unchanged,
       {"rebuilt index records 1 to 3 from their headers"}},
      {"an index record more than headers", [](Files& f) { append(f.idx, first(f.idx, 16)); }, unchanged,
       {"cut index record 4, past the last message"}},
      {"torn last block", [](Files& f) { f.dat.push_back(7); }, unchanged,
       {"cut the torn last block (1 byte)"}},
      {"the last message's blocks past .DAT", [](Files& f) { f.dat.resize(7 * 128); },
       [](Files& f) { f.ptr.resize(512), f.idx.resize(32), f.dat.resize(7 * 128); },
       {"dropped header 3: its blocks 7 to 7 are past the end of the .DAT file, which holds 7",
        "cut index record 3, past the last message"}},
      {"a board's post torn after its header",
       [](Files& f) { post(f, "Dee", 2, 0, /*indexed=*/false, /*with_blocks=*/false); }, unchanged,
       {"dropped header 4: its blocks 9 to 10 are past the end of the .DAT file, which holds 9"}},
      {"a board's post torn before its blocks",
       [](Files& f) { post(f, "Dee", 2, 0, /*indexed=*/true, /*with_blocks=*/false); }, unchanged,
       {"dropped header 4: its blocks 9 to 10 are past the end", "cut index record 4, past the last message"}},
      {"a header whose sector reads as zeros", [](Files& f) { f.ptr.resize(f.ptr.size() + 256, 0); },
       unchanged, {"dropped header 4: it is all zeros"}},
      {"a header with no index record, whole in .DAT",
       [](Files& f) { post(f, "Dee", 2, 0, /*indexed=*/false); },
       [](Files& f) { post(f, "Dee", 2); }, {"rebuilt index record 4 from its header"}},
      {"headers no index record names, then the board's post numbered from .IDX",
       headers_then_the_boards_post,
       [](Files& f) {
         headers_then_the_boards_post(f);
         const Bytes boards(f.ptr.end() - 256, f.ptr.end());
         f.ptr.resize(512);
         append(f.ptr, boards);
       },
       {"dropped headers 3 to 4, which no index record names, before the header of message 3",
        "moved the header of message 3 from record 5 to record 3"}},
  };
  for (const Case& c : cases) {
    Files damaged = sound;
    c.damage(damaged);
    const RepairPlan plan = plan_repair(damaged.ptr, damaged.idx, damaged.dat);
    EXPECT_EQ(plan.unsound, "") << c.label;
    std::vector<std::string> steps;
    for (const RepairStep& step : plan.steps) {
      steps.push_back(step.done);
      EXPECT_TRUE(step.would.starts_with("would ")) << step.would;
      EXPECT_TRUE(step.would.ends_with(step.done.substr(step.done.find(' ')))) << step.would;
    }
    ASSERT_EQ(steps.size(), c.steps.size()) << c.label << ": " << ::testing::PrintToString(steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_TRUE(steps[i].starts_with(c.steps[i])) << c.label << ": " << steps[i];
    }
    Files expected = sound;
    c.expected(expected);
    EXPECT_EQ(plan.ptr, expected.ptr) << c.label;
    EXPECT_EQ(plan.idx, expected.idx) << c.label;
    EXPECT_EQ(plan.dat_size, expected.dat.size()) << c.label;
    EXPECT_EQ(plan.messages, expected.ptr.size() / 256) << c.label;
  }
}

TEST(RepairPlan, ChangesNothingWhereTheBaseCannotBeMadeSound) {
  const Files sound = three_messages();
  const struct {
    const char* label;
    std::function<void(Files&)> damage;
    const char* unsound;
  } cases[] = {
      {"a misnumbered header before whole messages",
       [](Files& f) { put_u32(std::span(f.ptr).subspan(256), msgbase::header::kMessageNumber, 7); },
       "header 3 would be dropped, though it and index record 3 make a whole message"},
      {"a whole message's blocks inside the one before it, and an index record torn",
       [](Files& f) {
         put_u16(std::span(f.ptr).subspan(256), msgbase::header::kFirstBlock, 1);
         f.idx.resize(40);
       },
       "header 2 would be dropped, though it and index record 2 make a whole message"},
      {"a block's length byte above its room, and an index record torn",
       [](Files& f) {
         f.dat[4 * 128] = 200;
         f.idx.resize(40);
       },
       ".DAT, message 2: block 4 has length byte 200, above 127"},
  };
  for (const auto& c : cases) {
    Files damaged = sound;
    c.damage(damaged);
    const RepairPlan plan = plan_repair(damaged.ptr, damaged.idx, damaged.dat);
    EXPECT_TRUE(plan.unsound.starts_with(c.unsound)) << c.label << ": " << plan.unsound;
  }
}

}  // namespace
}  // namespace veldrix::base

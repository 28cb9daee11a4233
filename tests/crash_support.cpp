#include "crash_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>

#include "common/little_endian.h"
#include "msgbase/intent.h"
#include "msgbase/records.h"

namespace veldrix::testing {
namespace {

using msgbase::kHeaderSize;
using msgbase::kIndexSize;

// Of one, three and one text blocks, with the closing blocks after each.
const Message kQueued[] = {
    {"All", "First", "one line\n"},
    {"Ann Reader", "Second", std::string(300, 'y') + "\nand a last line\n"},
    {"Sysop", "Third", "short"},
};

// Each whole index record whose header is missing, or whose text blocks and zero block
// do not all lie within .DAT.
std::vector<std::string> broken_indexed_messages(const BaseBytes& base) {
  std::vector<std::string> broken;
  for (std::size_t i = 0; i < base.idx.size() / kIndexSize; ++i) {
    const std::string message = "message " + std::to_string(i + 1) + ": ";
    if ((i + 1) * kHeaderSize > base.ptr.size()) {
      broken.push_back(message + "indexed, but .PTR holds no header for it");
      continue;
    }
    const auto header = std::span(base.ptr).subspan(i * kHeaderSize).first<kHeaderSize>();
    const std::size_t first = get_u16(header, msgbase::header::kFirstBlock);
    const std::size_t count = get_u16(header, msgbase::header::kBlockCount);
    if ((first + count + 1) * kBlockSize > base.dat.size()) {
      broken.push_back(message + "blocks " + std::to_string(first) + " to " +
                       std::to_string(first + count) + " are not all in .DAT of " +
                       std::to_string(base.dat.size()) + " bytes");
    }
  }
  return broken;
}

std::string record_state_name(std::optional<std::uint8_t> state) {
  if (!state) return "none";
  static const char* const names[] = {"clear", "pending", "committed"};
  return *state < 3 ? names[*state] : "state " + std::to_string(*state);
}

int recorded_failures() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

}  // namespace

CrashBoard::CrashBoard(const BaseBytes& earlier, bool delete_after_posting)
    : TinyBoard(delete_after_posting) {
  if (!earlier.ptr.empty()) write_base(earlier);
  for (int n = 1; n <= 3; ++n) queue(n, kQueued[n - 1]);
}

BaseBytes CrashBoard::base_bytes() const {
  return {read_file(base_file("PTR")), read_file(base_file("IDX")), read_file(base_file("DAT"))};
}

void CrashBoard::write_base(const BaseBytes& base) const {
  write_file(base_file("PTR"), base.ptr);
  write_file(base_file("IDX"), base.idx);
  write_file(base_file("DAT"), base.dat);
}

std::optional<std::uint8_t> CrashBoard::intent_state() const {
  const Bytes record = read_file(intent_file());
  if (record.size() <= msgbase::kIntentStateOffset) return std::nullopt;
  return record[msgbase::kIntentStateOffset];
}

int CrashBoard::queued_files() const {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(door())) {
    if (entry.path().filename().string().starts_with("SDMSG.")) ++files;
  }
  return files;
}

int CrashBoard::seam_operations() const {
  const std::filesystem::path count = root() / "operations";
  if (fault_runner({"count", count.string()}).exit_status != 0) return 0;
  return std::atoi(read_text(count).c_str());
}

BaseBytes base_with_messages(int messages) {
  if (messages == 0) return {};
  const TinyBoard board;
  for (int n = 1; n <= messages; ++n) {
    board.queue(n, {"Earlier Reader", "Earlier", "earlier message " + std::to_string(n) + "\n"});
  }
  if (board.veldrix().exit_status != 0) return {};
  return {read_file(board.base_file("PTR")), read_file(board.base_file("IDX")),
          read_file(board.base_file("DAT"))};
}

int first_kill_where(const BaseBytes& earlier, const std::function<bool(const CrashBoard&)>& wanted) {
  const int operations = CrashBoard(earlier).seam_operations();
  for (int k = 1; k <= operations; ++k) {
    const CrashBoard board(earlier);
    if (board.killed_at(k).exit_status == 128 + 9 && wanted(board)) return k;
  }
  return 0;
}

std::string Tally::summary() const {
  std::string text = std::to_string(points) + " kill points, " + std::to_string(failed) +
                     " failed; the intent record after the kill:";
  for (const auto& [state, count] : records) text += " " + state + " " + std::to_string(count);
  return text;
}

void Tally::report(const std::string& name) const {
  ::testing::Test::RecordProperty(name + "_kill_points", points);
  ::testing::Test::RecordProperty(name + "_failed_kill_points", failed);
  std::printf("[ kills    ] %s: %s\n", name.c_str(), summary().c_str());
}

// A run on `board` was just killed: checks what it left and what the next run makes of it.
void check_after_kill(const CrashBoard& board, const BaseBytes& uninterrupted, Tally& tally) {
  const int failures_before = recorded_failures();
  const BaseBytes killed = board.base_bytes();
  EXPECT_EQ(broken_indexed_messages(killed), std::vector<std::string>{});
  ++tally.records[record_state_name(board.intent_state())];

  const ProgramResult next = board.veldrix();
  EXPECT_EQ(next.exit_status, 0) << next.err;
  EXPECT_EQ(board.queued_files(), 0);
  const BaseBytes after = board.base_bytes();
  EXPECT_EQ(without_stamps(after.ptr), without_stamps(uninterrupted.ptr));
  EXPECT_EQ(after.idx, uninterrupted.idx);
  EXPECT_EQ(after.dat, uninterrupted.dat);
  ++tally.points;
  if (recorded_failures() != failures_before) ++tally.failed;
}

// The base an uninterrupted run leaves on a board like the ones that are killed: the
// earlier messages and the three queued ones, sound.
BaseBytes uninterrupted_run(const BaseBytes& earlier) {
  const CrashBoard board(earlier);
  EXPECT_EQ(board.veldrix().exit_status, 0);
  const BaseContents posted = read_base(board.messages(), 5);
  EXPECT_EQ(posted.problems, std::vector<std::string>{});
  EXPECT_EQ(posted.messages.size(), earlier.idx.size() / kIndexSize + 3);
  return board.base_bytes();
}

void PrintTo(const BaseCase& c, std::ostream* out) { *out << c.name; }

}  // namespace veldrix::testing

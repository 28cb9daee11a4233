// The fixture of the transaction tests: a base folder and a door folder of their own,
// the base written in one of a few states, a queue of two files, and the fault seam
// recording every file operation of a commit and failing the chosen ones.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dosfs/fault.h"
#include "msgbase/chunk_sums.h"
#include "msgbase/transaction.h"
#include "test_support.h"

namespace veldrix::msgbase {

using dosfs::FileOperation;
using testing::Bytes;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

constexpr LocalTime kNow{1995, 7, 4, 13, 5};
constexpr std::int16_t kConference = 5;
constexpr int kFault = EIO;
const char* const kQueueName = "SDMSG.1 to SDMSG.2";

// For the failure messages of tests that compare sizes.
inline void PrintTo(const BaseSizes& sizes, std::ostream* out) {
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    *out << (i == 0 ? "" : ", ") << (sizes[i].exists ? std::to_string(sizes[i].size) : "none");
  }
}

struct Operation {
  FileOperation kind;
  std::string path;
};

// What a base folder holds before a run.
enum class BaseBefore { none, ragged, ragged_without_idx };

inline const char* name_of(BaseBefore base) {
  switch (base) {
    case BaseBefore::none: return "no base yet";
    case BaseBefore::ragged: return "a ragged base";
    case BaseBefore::ragged_without_idx: return "a ragged base without its .IDX";
  }
  return "?";
}

inline OutgoingMessage message_of(std::size_t blocks) {
  OutgoingMessage message;
  message.from_name = "Door Keeper";
  message.to_name = "All";
  message.subject = "Scores";
  for (std::size_t i = 0; i < blocks; ++i) {
    message.blocks[i][0] = 1;
    message.blocks[i][1] = static_cast<std::uint8_t>('a' + i);
  }
  message.block_count = blocks;
  return message;
}

class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest() {
    settings_.conference = kConference;
    settings_.message_directory = base_folder_.path().string() + "/";
    locate_base();
    EXPECT_EQ(held_door_.open(fs::canonical(door_.path()).string()), 0);
  }
  // Where a run started now finds the base, as each run does at its start.
  void locate_base() {
    dosfs::PathResolver resolver(nullptr);
    base_ = locate_message_base(resolver, settings_);
  }
  ~TransactionTest() override { dosfs::set_fault_hook({}); }

  // .DAT, .PTR and .IDX, in the order a commit writes them.
  std::array<const BaseFile*, 3> base_files() const { return {&base_.dat, &base_.ptr, &base_.idx}; }
  bool is_base_file(const std::string& path) const {
    const auto files = base_files();
    return std::any_of(files.begin(), files.end(),
                       [&](const BaseFile* file) { return file->host_path == path; });
  }

  // Empties both folders, writes the base and queues SDMSG.1 and SDMSG.2.
  void prepare(BaseBefore base) {
    for (const fs::path& folder : {base_folder_.path(), door_.path()}) {
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) fs::remove_all(entry);
    }
    // Lengths that are not whole records, as a damaged base may have.
    if (base != BaseBefore::none) {
      write_file(base_.ptr.host_path, Bytes(256 + 7, 0x50));
      write_file(base_.dat.host_path, Bytes(3 * 128 + 5, 0x44));
    }
    if (base == BaseBefore::ragged) write_file(base_.idx.host_path, Bytes(40, 0x49));
    queue_ = {queue_file(1, "first"), queue_file(2, "second")};
  }

  QueuedFile queue_file(int n, const std::string& text) const {
    QueuedFile file{n, "SDMSG." + std::to_string(n), {}};
    write_file(path_of(file), text + "\r\n");
    EXPECT_EQ(dosfs::file_identity(path_of(file), file.identity), 0);
    return file;
  }
  std::string path_of(const QueuedFile& file) const { return (door_ / file.name).string(); }

  bool queued(int n) const { return fs::exists(path_of(queue_[static_cast<std::size_t>(n - 1)])); }

  // From now on every file operation is recorded in `seen_` and fails with what `fault`
  // says of it (0: it goes ahead), the operations counted from 1.
  void watch(std::function<int(std::size_t n, const Operation&)> fault = {}) {
    seen_.clear();
    dosfs::set_fault_hook([this, fault](FileOperation kind, const std::string& path) {
      seen_.push_back({kind, path});
      return fault ? fault(seen_.size(), seen_.back()) : 0;
    });
  }

  // Begins, plans one message of two blocks for each queued file and commits them
  // with the seam watching commit() alone.
  StepOutcome post_queue(BaseTransaction& transaction,
                         std::function<int(std::size_t, const Operation&)> fault = {}) {
    const StepOutcome begun = transaction.begin(false);
    EXPECT_EQ(begun.kind, StepOutcome::Kind::done);
    EXPECT_TRUE(begun.lines.empty()) << begun.lines.front();
    RunPlan plan = plan_queue(transaction.sizes());
    planned_ = {Bytes(plan.blocks().begin(), plan.blocks().end()),
                Bytes(plan.headers().begin(), plan.headers().end()),
                Bytes(plan.index_records().begin(), plan.index_records().end())};
    watch(std::move(fault));
    StepOutcome outcome = transaction.commit(plan, queue_, kQueueName);
    dosfs::set_fault_hook({});
    return outcome;
  }

  // One message of two blocks for each queued file.
  RunPlan plan_queue(const BaseSizes& sizes) const {
    RunPlan plan(sizes);
    for (std::size_t i = 0; i < queue_.size(); ++i) EXPECT_TRUE(plan.add(message_of(2), settings_, kNow));
    return plan;
  }

  StepOutcome begin_next(bool dry_run = false) {
    BaseTransaction transaction(base_, kConference, held_door_);
    return transaction.begin(dry_run);
  }

  using Snapshot = std::array<std::optional<Bytes>, 3>;  // as base_files(); none when absent
  Snapshot snapshot() const {
    Snapshot files;
    for (std::size_t i = 0; i < 3; ++i) {
      if (fs::exists(base_files()[i]->host_path)) files[i] = read_file(base_files()[i]->host_path);
    }
    return files;
  }
  // The base as it stands after `before` took the planned appends.
  Snapshot posted_onto(const Snapshot& before) const {
    Snapshot files;
    for (std::size_t i = 0; i < 3; ++i) {
      files[i] = before[i].value_or(Bytes{});
      files[i]->insert(files[i]->end(), planned_[i].begin(), planned_[i].end());
    }
    return files;
  }
  // The files that differ, named as a failure line names them.
  std::string changed(const Snapshot& before, const Snapshot& after) const {
    std::string names;
    for (std::size_t i = 0; i < 3; ++i) {
      if (before[i] != after[i]) names += (names.empty() ? "" : ", ") + base_files()[i]->shown();
    }
    return names;
  }

  BaseSizes sizes_on_disk() const {
    const auto measured = [](const BaseFile& file) {
      std::error_code error;
      const auto size = fs::file_size(file.host_path, error);
      return error ? FileSize{} : FileSize{true, size};
    };
    return {measured(base_.ptr), measured(base_.idx), measured(base_.dat)};
  }

  IntentFile::Reading intent_record(IntentRecord& record) const {
    const IntentFile found = read_intent(read_file(base_.intent.host_path));
    record = found.record;
    return found.reading;
  }
  // The record an interrupted run of `plan` would have left, its queue the entries.
  void leave_record(IntentState state, const RunPlan& plan, std::vector<QueueEntry> entries) const {
    IntentRecord record;
    record.state = state;
    record.sequence = 1;
    record.message_count = static_cast<int>(plan.messages().size());
    for (std::size_t i = 0; i < kBaseFiles; ++i) {
      const FileSize& before = plan.before()[i];
      const std::span<const std::uint8_t> bytes = plan.bytes_for(i);
      record.appends[i] = {before, bytes.size(), chunk_sums(before.size, kRecordSizes[i], bytes)};
    }
    record.folders = {{held_door_.identity(), held_door_.path(), std::move(entries)}};
    write_file(base_.intent.host_path, encode_intent(record));
  }
  QueueEntry entry_of(const QueuedFile& file, std::uint32_t message_number, bool posted_earlier) const {
    return {file.file_number, file.name, file.identity, message_number, posted_earlier};
  }
  // Appends `bytes` to `file` as another writer would.
  static void append_to(const BaseFile& file, std::span<const std::uint8_t> bytes) {
    Bytes grown = fs::exists(file.host_path) ? read_file(file.host_path) : Bytes{};
    grown.insert(grown.end(), bytes.begin(), bytes.end());
    write_file(file.host_path, grown);
  }
  // A message of `blocks` blocks posted by the board onto the base as it is, as the
  // board writes: blocks, header, index record.
  RunPlan post_as_board(std::size_t blocks) const {
    RunPlan board_post(sizes_on_disk());
    EXPECT_TRUE(board_post.add(message_of(blocks), settings_, kNow));
    append_to(base_.dat, board_post.blocks());
    append_to(base_.ptr, board_post.headers());
    append_to(base_.idx, board_post.index_records());
    return board_post;
  }

  testing::TempDir base_folder_;
  testing::TempDir door_;
  dosfs::HeldFolder held_door_;
  RunSettings settings_;
  MessageBase base_;
  std::vector<QueuedFile> queue_;
  std::array<Bytes, 3> planned_;  // what the last plan appends, as base_files()
  std::vector<Operation> seen_;
};

}  // namespace veldrix::msgbase

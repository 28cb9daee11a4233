// The board of the interruption tests: a door whose base already holds one message,
// three more queued, and what the base and the queue held before the run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {

constexpr int kConference = 3;
constexpr int kQueued = 3;

inline std::string queued_text(int n) { return "queued message " + std::to_string(n) + "\n"; }

// A door whose base already holds one message, with SDMSG.1 to SDMSG.3 queued and the
// delete option on.
class QueuedBoard {
 public:
  QueuedBoard() {
    write_settings(door(), {.host = host().string(), .conference = std::to_string(kConference),
                            .delete_option = "Y"});
    write_node(host(), messages().string());
    std::filesystem::create_directory(messages());
    write_message(door(), 1, {"Ann", "Earlier", "posted before\n"});
    EXPECT_EQ(run_program(VELDRIX_BINARY, {}, door()).exit_status, 0);
    for (int n = 1; n <= kQueued; ++n) write_message(door(), n, {"Bob", "Queued", queued_text(n)});
    base_before_ = base_files();
    queue_before_ = queue_files();
  }

  std::filesystem::path door() const { return root_ / "door"; }
  std::filesystem::path host() const { return root_ / "host"; }
  std::filesystem::path messages() const { return root_ / "msgs"; }
  std::string base_file(const char* extension) const {
    return (messages() / ("SFMSG03." + std::string(extension))).string();
  }
  std::filesystem::path queue_file(int n) const {
    return door() / ("SDMSG." + std::to_string(n));
  }
  std::vector<Bytes> base_files() const {
    return {read_file(base_file("PTR")), read_file(base_file("IDX")), read_file(base_file("DAT"))};
  }
  bool base_as_before() const { return base_files() == base_before_; }

  // The door left the queue; nothing of it is gone or changed.
  bool queue_as_before() const { return queue_files() == queue_before_ && queued_count() == kQueued; }
  int queued_count() const {
    int count = 0;
    for (int n = 1; n <= kQueued; ++n) count += std::filesystem::exists(queue_file(n)) ? 1 : 0;
    return count;
  }

  // The base is sound and holds the earlier message and the queued ones, each once.
  void expect_everything_posted_once() const {
    const BaseContents base = read_base(messages(), kConference);
    EXPECT_EQ(base.problems, std::vector<std::string>{});
    ASSERT_EQ(base.messages.size(), 1u + kQueued);
    for (int n = 1; n <= kQueued; ++n) {
      std::string text = queued_text(n);
      text.back() = '\x01';
      EXPECT_TRUE(base.messages[n].text.starts_with(text)) << base.messages[n].text;
    }
  }

  ProgramResult run(const std::vector<std::string>& fault = {}) const {
    if (fault.empty()) return run_program(VELDRIX_BINARY, {}, door());
    return run_program(VELDRIX_FAULT_RUNNER, fault, door());
  }

 private:
  std::vector<Bytes> queue_files() const {
    std::vector<Bytes> files;
    for (int n = 1; n <= kQueued; ++n) files.push_back(read_file(queue_file(n)));
    return files;
  }

  TempDir root_;
  std::vector<Bytes> base_before_;
  std::vector<Bytes> queue_before_;
};


// Holds the fault runner's run at operations before and after the commit point, and
// stops it there with `stop`: held before it, the run posts nothing and exits with
// `stopped_status`; held after it, the run finishes and exits 0.
inline void expect_stops_at_held_operations(const std::function<void(const RunningProgram&)>& stop,
                                            int stopped_status) {
  struct Case {
    const char* operation;
    const char* file;
    bool committed;
  };
  for (const Case c : {Case{"read", "SDMSG.2", false}, Case{"write", "SFMSG03.DAT", false},
                       Case{"sync", "SFMSG03.IDX", false}, Case{"remove", "SDMSG.1", true}}) {
    SCOPED_TRACE(std::string("held at ") + c.operation + " " + c.file);
    const QueuedBoard board;
    const TempDir capture;
    const RunningProgram running = start_program(
        VELDRIX_FAULT_RUNNER, {"pause", c.operation, c.file, "1"}, board.door(), capture);
    ASSERT_TRUE(exists_within(board.door() / "PAUSED", std::chrono::seconds(10)));
    stop(running);
    const ProgramResult run = wait_program(running);
    std::filesystem::remove(board.door() / "PAUSED");
    if (c.committed) {
      EXPECT_EQ(run.exit_status, 0);
      board.expect_everything_posted_once();
      EXPECT_EQ(board.queued_count(), 0);
    } else {
      EXPECT_EQ(run.exit_status, stopped_status);
      EXPECT_TRUE(board.base_as_before());
      EXPECT_TRUE(board.queue_as_before());
    }
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace veldrix::testing

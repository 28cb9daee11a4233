// A tiny board in a temporary folder, as the sysop's machine has it: drive C: is the
// folder c/, the host's files lie in C:\BBS, the message base in C:\BBS\MSGS and the
// door (VELDRIX.CFG and the message files) in door/. Conference 5 is flagged, with
// the short name "GENERAL ".
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace veldrix::testing {

class Board {
 public:
  explicit Board(bool delete_after_posting = false) {
    Bytes node(512, 0);
    const std::string_view message_path = "C:\\BBS\\MSGS";
    node[105] = static_cast<std::uint8_t>(message_path.size());
    std::copy(message_path.begin(), message_path.end(), node.begin() + 106);
    write_file(root_ / "c/BBS/SFNODE.DAT", node);
    Bytes conferences(5 * 128, 0);
    const std::string_view name = "GENERAL CHAT";
    conferences[4 * 128 + 2] = 1;
    conferences[4 * 128 + 112] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), conferences.begin() + 4 * 128 + 113);
    write_file(root_ / "c/BBS/SFMCONF.DAT", conferences);
    std::filesystem::create_directories(messages());
    write_file(door() / "VELDRIX.CFG", std::string("Mark Sysop\nfree line\nWALNUTS\nC:\\BBS\n5\n") +
                                           (delete_after_posting ? "yes\n" : "no\n"));
  }

  std::filesystem::path door() const { return root_ / "door"; }
  std::filesystem::path messages() const { return root_ / "c/BBS/MSGS"; }
  std::filesystem::path base_file(std::string_view extension) const {
    return messages() / ("SFMSG05." + std::string(extension));
  }
  const std::map<std::string, std::string>& env() const { return env_; }

  // Queues SDMSG.n with the door's six head lines, CR LF line ends, and `text`.
  void queue(int n, std::string_view to, std::string_view subject, std::string_view text) const {
    write_file(door() / ("SDMSG." + std::to_string(n)),
               "1\r\n" + std::string(to) + "\r\nx\r\nx\r\n" + std::string(subject) + "\r\nx\r\n" +
                   std::string(text));
  }

  ProgramResult veldrix(const std::vector<std::string>& args = {}) const {
    return run_program(VELDRIX_BINARY, args, door(), env_);
  }
  ProgramResult base(const std::vector<std::string>& args) const {
    return run_program(VELDRIX_BASE_BINARY, args, door(), env_);
  }

 private:
  TempDir root_;
  std::map<std::string, std::string> env_{{"VELDRIX_DRIVE_C", (root_ / "c").string()}};
};

}  // namespace veldrix::testing

// A board on disk for the tests that run whole programs: the door's files (VELDRIX.CFG
// and the message files, in DOS text as the door writes them), the host's SFNODE.DAT and
// SFMCONF.DAT, the tiny board most tests post into, and the message base decoded straight
// from its three files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace veldrix::testing {

// ---- The files, built byte by byte ---------------------------------------------------

// The six lines of VELDRIX.CFG, as text, so that a test can also write what the program
// must make sense of. The code line carries no bonus code.
struct Settings {
  std::string from = "Walter Pyle";
  std::string free_line = "A free line";
  std::string code = "UNREGISTERED";
  std::string host = "C:\\BBS";
  std::string conference = "5";
  std::string delete_option = "N";
};

// One message file SDMSG.n: the addressee and the subject of its head, and its text.
struct Message {
  std::string to;
  std::string subject;
  std::string text;  // line ends as "\n"; written with CR LF
};

// VELDRIX.CFG in `door`, in DOS text.
void write_settings(const std::filesystem::path& door, const Settings& settings);

// SDMSG.n, in DOS text: the door's six head lines, then the text.
std::string message_text(const Message& message);
void write_message(const std::filesystem::path& door, int n, const Message& message);

// The 512-byte head of SFNODE.DAT naming `message_path`; every other byte holds `filler`.
Bytes node_head(std::string_view message_path, std::uint8_t filler = 0);
// SFNODE.DAT in `host`, whose message path is `message_path` (a DOS or a native path).
void write_node(const std::filesystem::path& host, std::string_view message_path);

// Sets record k (from 1) of the SFMCONF.DAT in `conferences`, the file grown with zeroed
// records as needed: the flag and the counted name, every other byte of the record
// holding `filler`.
void put_conference(Bytes& conferences, int k, bool flagged, std::string_view name,
                    std::uint8_t filler = 0);

// ---- A board under the emulator ------------------------------------------------------

// A board in a temporary folder, as the sysop's machine has it: drive C: is the folder
// c/, the host's files lie in C:\BBS, the message base in C:\BBS\MSGS and the door in
// door/. Nothing is written until a test asks.
class BoardOnDisk {
 public:
  BoardOnDisk() { map_drive('C', root_ / "c"); }

  const TempDir& root() const { return root_; }
  std::filesystem::path door() const { return root_ / "door"; }
  std::filesystem::path host_folder() const { return root_ / "c" / "BBS"; }
  std::filesystem::path messages() const { return host_folder() / "MSGS"; }

  void map_drive(char letter, const std::filesystem::path& folder) {
    env_[std::string("VELDRIX_DRIVE_") + letter] = utf8_text(folder);
  }
  void queue(int n, const Message& message) const { write_message(door(), n, message); }

  // `program` run in the door, with the board's drives; its standard input `input`.
  ProgramResult run_in_door(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& input = {}) const {
    return run_program(program, args, door(), env_, input);
  }
  // The same in `folder`.
  ProgramResult run_in(const std::filesystem::path& folder, const std::string& program,
                       const std::vector<std::string>& args) const {
    return run_program(program, args, folder, env_);
  }
  // The same, started and not waited for; `capture` holds its output.
  RunningProgram start_in_door(const std::string& program, const std::vector<std::string>& args,
                               const TempDir& capture) const {
    return start_in(door(), program, args, capture);
  }
  RunningProgram start_in(const std::filesystem::path& folder, const std::string& program,
                          const std::vector<std::string>& args, const TempDir& capture) const {
    return start_program(program, args, folder, capture, env_);
  }

 private:
  TempDir root_;
  std::map<std::string, std::string> env_;
};

// The tiny board most tests want, written out: veldrix posts from "Mark Sysop" with the
// bonus on into conference 5, flagged, with the short name "GENERAL ".
class TinyBoard : public BoardOnDisk {
 public:
  explicit TinyBoard(bool delete_after_posting = false);

  std::filesystem::path base_file(std::string_view extension) const {
    return messages() / ("SFMSG05." + std::string(extension));
  }
  ProgramResult veldrix(const std::vector<std::string>& args = {}) const {
    return run_in_door(VELDRIX_BINARY, args);
  }
  ProgramResult base(const std::vector<std::string>& args) const {
    return run_in_door(VELDRIX_BASE_BINARY, args);
  }
  // The subjects of the messages in conference 5's base, in order; none without a base.
  std::vector<std::string> posted_subjects() const;
  // Whether the door folder holds a regular file `name`.
  bool door_holds(const std::string& name) const;
};

// ---- The message base, read back -----------------------------------------------------

struct PostedMessage {
  std::uint32_t number = 0;
  std::string to_name;
  std::string subject;
  std::string text;  // the characters of its blocks, joined; line breaks as 0x01
};

struct BaseContents {
  std::vector<PostedMessage> messages;
  // Every way in which the three files disagree with each other or with the layout.
  std::vector<std::string> problems;
};

BaseContents read_base(const std::filesystem::path& message_folder, std::int16_t conference);

// A .PTR's bytes with each header's date stamp cleared: the only bytes of the base that
// the clock decides (the index record holds the names' hashes and the numbers).
Bytes without_stamps(Bytes ptr);

}  // namespace veldrix::testing

// A board on disk for the tests that run whole programs: door folders with settings
// and message files, the host's SFNODE.DAT, and the message base decoded straight from
// its three files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veldrix::testing {

// VELDRIX.CFG in `door`, naming the host folder (a native path), the conference and
// the delete option.
void write_settings(const std::filesystem::path& door, const std::filesystem::path& host,
                    int conference, bool delete_after_posting);
// SFNODE.DAT in `host`, whose message path is `message_folder` (a native path).
void write_node(const std::filesystem::path& host, const std::filesystem::path& message_folder);
// SDMSG.n in `door`: the six head lines, then `text`.
void write_message(const std::filesystem::path& door, int n, std::string_view to,
                   std::string_view subject, std::string_view text);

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

}  // namespace veldrix::testing

// The values that travel between the run, the message reader and the message base.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veldrix {

// Inside message text a line break is this single byte, never CR or LF.
inline constexpr std::uint8_t kLineBreak = 0x01;

// One 128-byte record of SFMSGnn.DAT: a length byte (0 to 127) and the text, the
// bytes past the length being zero.
inline constexpr std::size_t kBlockSize = 128;
inline constexpr std::size_t kBlockTextRoom = kBlockSize - 1;
using TextBlock = std::array<std::uint8_t, kBlockSize>;

inline constexpr std::size_t kMaxTextBlocks = 10;
inline constexpr std::size_t kMaxBlocks = kMaxTextBlocks + 2;  // closing blocks A and B

// The queue is SDMSG.1 to SDMSG.998, at most: its numbers end there.
inline constexpr int kLastQueueFile = 998;

inline constexpr std::size_t kToNameLimit = 28;
inline constexpr std::size_t kSubjectLimit = 38;
inline constexpr std::size_t kFromNameLimit = 78;
inline constexpr std::size_t kShortNameLimit = 8;

struct OutgoingMessage {
  std::string to_name;
  std::string subject;
  std::string from_name;
  std::array<TextBlock, kMaxBlocks> blocks{};
  std::size_t block_count = 0;
};

// Filled once from the settings file and the host's files; read-only afterwards.
struct RunSettings {
  std::string from_name;
  bool bonus = false;
  std::string host_directory;     // DOS path, normally ending in a backslash
  std::string message_directory;  // DOS path; empty means the current directory
  std::int16_t conference = 0;
  bool delete_after_reading = false;
  bool conference_flag = false;
  std::string conference_short_name;
};

struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;

  bool operator==(const LocalTime&) const = default;
};

}  // namespace veldrix

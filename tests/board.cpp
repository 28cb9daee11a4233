#include "board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "common/counted_string.h"
#include "common/little_endian.h"
#include "common/message.h"
#include "msgbase/records.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

using Record = std::span<const std::uint8_t>;

Record record_at(const Bytes& file, std::size_t size, std::size_t index) {
  return Record(file).subspan(size * index, size);
}

// The door's files are DOS text: every line ends in CR LF.
std::string dos_text(std::string_view text) {
  std::string dos;
  for (const char c : text) {
    if (c == '\n') dos += '\r';
    dos += c;
  }
  return dos;
}

}  // namespace

void write_settings(const std::filesystem::path& door, const Settings& s) {
  write_file(door / "VELDRIX.CFG", dos_text(s.from + "\n" + s.free_line + "\n" + s.code + "\n" +
                                            s.host + "\n" + s.conference + "\n" +
                                            s.delete_option + "\n"));
}

std::string message_text(const Message& m) {
  return dos_text("0\n" + m.to + "\nWalter Pyle\nPUBLIC\n" + m.subject + "\nN\n" + m.text);
}

void write_message(const std::filesystem::path& door, int n, const Message& message) {
  write_file(door / ("SDMSG." + std::to_string(n)), message_text(message));
}

Bytes node_head(std::string_view message_path, std::uint8_t filler) {
  Bytes head(512, filler);
  head[105] = static_cast<std::uint8_t>(message_path.size());
  std::copy(message_path.begin(), message_path.end(), head.begin() + 106);
  return head;
}

void write_node(const std::filesystem::path& host, std::string_view message_path) {
  write_file(host / "SFNODE.DAT", node_head(message_path));
}

void put_conference(Bytes& conferences, int k, bool flagged, std::string_view name,
                    std::uint8_t filler) {
  ASSERT_LE(name.size(), 15u) << "the conference name does not fit its field: " << name;
  const std::size_t at = 128 * static_cast<std::size_t>(k - 1);
  conferences.resize(std::max(conferences.size(), at + 128), 0);
  const auto record = conferences.begin() + static_cast<std::ptrdiff_t>(at);
  std::fill(record, record + 112, filler);
  std::fill(record + 112, record + 128, 0);
  record[2] = flagged ? 1 : 0;
  record[112] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), record + 113);
}

TinyBoard::TinyBoard(bool delete_after_posting) {
  write_settings(door(), {.from = "Mark Sysop", .free_line = "free line", .code = "WALNUTS",
                          .delete_option = delete_after_posting ? "yes" : "no"});
  write_node(host_folder(), "C:\\BBS\\MSGS");
  Bytes conferences;
  put_conference(conferences, 5, true, "GENERAL CHAT");
  write_file(host_folder() / "SFMCONF.DAT", conferences);
  std::filesystem::create_directories(messages());
}

Bytes without_stamps(Bytes ptr) {
  // "MM-DD-YYYY HH:MM" after the header's length byte.
  constexpr std::size_t kStampLength = 16;
  for (std::size_t at = 0; at + msgbase::kHeaderSize <= ptr.size(); at += msgbase::kHeaderSize) {
    std::fill_n(ptr.begin() + static_cast<std::ptrdiff_t>(at + msgbase::header::kDateTime + 1),
                kStampLength, 0);
  }
  return ptr;
}

BaseContents read_base(const std::filesystem::path& message_folder, std::int16_t conference) {
  using namespace msgbase;
  const Bytes ptr = read_file(message_folder / base_file_name(conference, "PTR"));
  const Bytes idx = read_file(message_folder / base_file_name(conference, "IDX"));
  const Bytes dat = read_file(message_folder / base_file_name(conference, "DAT"));
  BaseContents base;
  auto problem = [&](std::uint32_t number, const std::string& what) {
    base.problems.push_back("message " + std::to_string(number) + ": " + what);
  };
  if (ptr.size() % kHeaderSize != 0) problem(0, "PTR is not whole headers");
  if (idx.size() % kIndexSize != 0) problem(0, "IDX is not whole index records");
  if (dat.size() % kBlockSize != 0) problem(0, "DAT is not whole blocks");
  const std::size_t count = ptr.size() / kHeaderSize;
  if (idx.size() / kIndexSize != count) problem(0, "IDX and PTR hold different counts");

  std::size_t next_block = 0;
  for (std::size_t i = 0; i < count && i < idx.size() / kIndexSize; ++i) {
    const Record header = record_at(ptr, kHeaderSize, i);
    const Record index = record_at(idx, kIndexSize, i);
    PostedMessage message;
    message.number = get_u32(header, header::kMessageNumber);
    message.to_name = get_counted(header, header::kToName, header::kToNameRoom);
    message.subject = get_counted(header, header::kSubject, header::kSubjectRoom);
    const std::uint32_t n = static_cast<std::uint32_t>(i + 1);
    if (message.number != n || get_u32(index, index::kMessageNumber) != n ||
        get_u32(index, index::kMessageNumber2) != n) {
      problem(n, "numbered " + std::to_string(message.number));
    }
    if (get_u32(index, index::kFromHash) !=
            name_hash(get_counted(header, header::kFromName, header::kFromNameRoom)) ||
        get_u32(index, index::kToHash) != name_hash(message.to_name)) {
      problem(n, "index hashes do not match the header");
    }
    const std::size_t first = get_u16(header, header::kFirstBlock);
    const std::size_t blocks = get_u16(header, header::kBlockCount);
    if (first != next_block) problem(n, "first block " + std::to_string(first));
    next_block = first + blocks + 1;  // the host's zero block follows each message
    if (next_block * kBlockSize > dat.size()) {
      problem(n, "blocks run past the end of DAT");
      break;
    }
    for (std::size_t b = first; b < first + blocks; ++b) {
      const Record block = record_at(dat, kBlockSize, b);
      if (block[0] > kBlockTextRoom) problem(n, "block length above 127");
      message.text.append(block.begin() + 1, block.begin() + 1 + std::min<std::size_t>(block[0], kBlockTextRoom));
    }
    const Record zero = record_at(dat, kBlockSize, first + blocks);
    if (std::any_of(zero.begin(), zero.end(), [](std::uint8_t b) { return b != 0; })) {
      problem(n, "no zero block after its blocks");
    }
    base.messages.push_back(std::move(message));
  }
  if (next_block * kBlockSize < dat.size()) problem(0, "DAT holds blocks no header points at");
  return base;
}

std::vector<std::string> TinyBoard::posted_subjects() const {
  std::vector<std::string> subjects;
  if (!std::filesystem::exists(base_file("PTR"))) return subjects;
  for (const PostedMessage& message : read_base(messages(), 5).messages) {
    subjects.push_back(message.subject);
  }
  return subjects;
}

bool TinyBoard::door_holds(const std::string& name) const {
  return std::filesystem::is_regular_file(door() / name);
}

}  // namespace veldrix::testing

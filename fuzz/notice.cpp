// A notice for veldrix-base post, any bytes at all: the first byte picks the options
// (bit 0 --cp437, bit 1 --replace, bit 2 --cut), the next three lines are the from,
// to and subject fields, and the rest is the text. What is taken must fit the header
// and the blocks; what is taken as UTF-8 unreplaced must read back as it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/cp437.h"
#include "base/notice.h"
#include "fuzz_check.h"
#include "msgbase/records.h"

namespace {

std::string_view next_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

void check_field(const std::string& stored, std::string_view given, std::size_t room,
                 const veldrix::base::NoticeOptions& options) {
  FUZZ_CHECK(stored.size() <= room);
  for (const char c : stored) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  if (!options.cp437 && !options.replace && !options.cut) {
    FUZZ_CHECK(veldrix::base::cp437_to_utf8(stored) == given);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  veldrix::base::NoticeOptions options;
  options.cp437 = (data[0] & 1) != 0;
  options.replace = (data[0] & 2) != 0;
  options.cut = (data[0] & 4) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  veldrix::base::NoticeInput input;
  input.from = next_line(rest);
  input.to = next_line(rest);
  input.subject = next_line(rest);
  input.text = rest;

  const veldrix::base::Notice notice = veldrix::base::make_notice(input, options);
  if (notice.refusal) {
    FUZZ_CHECK(!notice.refusal->empty());
    return 0;
  }
  const veldrix::OutgoingMessage& message = notice.message;
  namespace header = veldrix::msgbase::header;
  check_field(message.from_name, input.from, header::kFromNameRoom, options);
  check_field(message.to_name, input.to, header::kToNameRoom, options);
  check_field(message.subject, input.subject, header::kSubjectRoom, options);
  FUZZ_CHECK(message.block_count >= 1 && message.block_count <= veldrix::kMaxTextBlocks);
  for (std::size_t i = 0; i < veldrix::kMaxBlocks; ++i) {
    const veldrix::TextBlock& block = message.blocks[i];
    FUZZ_CHECK(block[0] <= veldrix::kBlockTextRoom);
    FUZZ_CHECK(i < message.block_count || block[0] == 0);
    FUZZ_CHECK(i + 1 >= message.block_count || block[0] == veldrix::kBlockTextRoom);
    for (std::size_t at = 1 + block[0]; at < block.size(); ++at) FUZZ_CHECK(block[at] == 0);
    for (std::size_t at = 1; at <= block[0]; ++at) FUZZ_CHECK(block[at] != '\r' && block[at] != '\n');
  }
  return 0;
}

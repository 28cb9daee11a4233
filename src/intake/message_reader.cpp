#include "intake/message_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "intake/closing_blocks.h"

namespace veldrix::intake {
namespace {

// The text's line feeds as the line-break byte.
void mark_line_breaks(std::span<std::uint8_t> text) {
  std::uint8_t* const end = text.data() + text.size();
  for (std::uint8_t* at = text.data(); at < end; ++at) {
    at = static_cast<std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (at == nullptr) return;
    *at = kLineBreak;
  }
}

}  // namespace

bool fill_text_block(dosfs::DosTextReader& file, TextBlock& block) {
  const std::span<std::uint8_t> text = std::span(block).subspan(1, kBlockTextRoom);
  const std::size_t length = file.read_text(text);
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(length), text.end(), std::uint8_t{0});
  mark_line_breaks(text.first(length));
  block[0] = static_cast<std::uint8_t>(length);
  return length < kBlockTextRoom;
}

std::size_t count_text_left(dosfs::DosTextReader& file, std::size_t most) {
  std::array<std::uint8_t, 4096> scratch;
  std::size_t count = 0;
  while (count <= most) {
    const std::size_t wanted = std::min(scratch.size(), most + 1 - count);
    const std::size_t got = file.read_text(std::span(scratch).first(wanted));
    count += got;
    if (got < wanted) break;
  }
  return count;
}

void read_message_file(dosfs::DosTextReader& file, const RunSettings& settings,
                       OutgoingMessage& message) {
  file.read_line(0);
  message.to_name = file.read_line(kToNameLimit).text;
  file.read_line(0);
  file.read_line(0);
  message.subject = file.read_line(kSubjectLimit).text;
  file.read_line(0);
  message.from_name = settings.from_name;
  read_text_blocks(file, message);
  add_closing_blocks(message, settings.bonus);
}

void read_text_blocks(dosfs::DosTextReader& file, OutgoingMessage& message) {
  message.block_count = 0;
  bool ended = false;
  while (!ended && message.block_count < kMaxTextBlocks) {
    TextBlock& block = message.blocks[message.block_count];
    ended = fill_text_block(file, block);
    if (block[0] > 0) ++message.block_count;
  }
  for (std::size_t i = message.block_count; i < kMaxBlocks; ++i) message.blocks[i].fill(0);
}

}  // namespace veldrix::intake

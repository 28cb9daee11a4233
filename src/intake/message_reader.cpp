#include "intake/message_reader.h"

#include "intake/closing_blocks.h"

namespace veldrix::intake {

bool fill_text_block(dosfs::DosTextReader& file, TextBlock& block) {
  block.fill(0);
  std::size_t length = 0;
  while (length < kBlockTextRoom) {
    const int c = file.get();
    if (c == dosfs::DosTextReader::kEnd) break;
    block[1 + length++] = c == '\n' ? kLineBreak : static_cast<std::uint8_t>(c);
  }
  block[0] = static_cast<std::uint8_t>(length);
  return length < kBlockTextRoom;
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

// A message file SDMSG.n, any bytes at all; the first byte also picks the bonus.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/message.h"
#include "dosfs/text_reader.h"
#include "fuzz_check.h"
#include "intake/message_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veldrix::RunSettings settings;
  settings.bonus = size > 0 && (data[0] & 1) != 0;
  veldrix::dosfs::DosTextReader file(
      std::string_view(reinterpret_cast<const char*>(data), size));
  veldrix::OutgoingMessage message;
  veldrix::intake::read_message_file(file, settings, message);
  FUZZ_CHECK(message.to_name.size() <= veldrix::kToNameLimit);
  FUZZ_CHECK(message.subject.size() <= veldrix::kSubjectLimit);
  FUZZ_CHECK(message.block_count >= 1 && message.block_count <= veldrix::kMaxBlocks);
  for (std::size_t i = 0; i < veldrix::kMaxBlocks; ++i) {
    const veldrix::TextBlock& block = message.blocks[i];
    FUZZ_CHECK(block[0] <= veldrix::kBlockTextRoom);
    FUZZ_CHECK(i < message.block_count || block[0] == 0);  // unused blocks stay zero
    for (std::size_t at = 1 + block[0]; at < block.size(); ++at) FUZZ_CHECK(block[at] == 0);
    for (std::size_t at = 1; at <= block[0]; ++at) FUZZ_CHECK(block[at] != '\r' && block[at] != '\n');
  }
  return 0;
}

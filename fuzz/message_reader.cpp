// A message file SDMSG.n, any bytes at all; the first byte also picks the bonus. The
// bytes are read twice, from memory and from a file through the buffered stream,
// which must give the same message wherever the buffer's edges fall.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/message.h"
#include "dosfs/text_reader.h"
#include "fuzz_check.h"
#include "intake/message_reader.h"

namespace {

// In memory where the system offers it: a file on disk costs most of each run.
std::string scratch_folder() { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

struct ScratchFile {
  ScratchFile() {
    const int fd = ::mkstemp(path.data());
    FUZZ_CHECK(fd >= 0);
    ::close(fd);
  }
  ~ScratchFile() { ::unlink(path.c_str()); }
  void write(const std::uint8_t* data, std::size_t size) const {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr && std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
  }
  std::string path = scratch_folder() + "/veldrix-fuzz-XXXXXX";
};

void check_rules(const veldrix::OutgoingMessage& message) {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFile scratch;
  veldrix::RunSettings settings;
  settings.bonus = size > 0 && (data[0] & 1) != 0;

  veldrix::dosfs::DosTextReader memory(std::string_view(reinterpret_cast<const char*>(data), size));
  veldrix::OutgoingMessage message;
  veldrix::intake::read_message_file(memory, settings, message);
  check_rules(message);

  scratch.write(data, size);
  veldrix::dosfs::DosTextReader file;
  FUZZ_CHECK(file.open(scratch.path) == 0);
  veldrix::OutgoingMessage from_file;
  veldrix::intake::read_message_file(file, settings, from_file);
  FUZZ_CHECK(from_file.to_name == message.to_name && from_file.subject == message.subject);
  FUZZ_CHECK(from_file.block_count == message.block_count && from_file.blocks == message.blocks);
  return 0;
}

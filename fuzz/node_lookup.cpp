// The head of the host's SFNODE.DAT, any bytes at all (the run reads at most 512).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "config/host_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> head(data, std::min(size, veldrix::config::kNodeHeadSize));
  const std::string directory = veldrix::config::message_directory_from_node(head);
  FUZZ_CHECK(!directory.empty() && directory.back() == '\\');
  FUZZ_CHECK(directory.size() <= 128);
  FUZZ_CHECK(directory.find('\0') == std::string::npos);
  return 0;
}

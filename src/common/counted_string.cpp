#include "common/counted_string.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace veldrix {

void put_counted(std::span<std::uint8_t> record, std::size_t offset, std::size_t room,
                 std::string_view text) {
  const std::size_t length = std::min(text.size(), room);
  record[offset] = static_cast<std::uint8_t>(length);
  std::memcpy(record.data() + offset + 1, text.data(), length);
}

std::string get_counted(std::span<const std::uint8_t> record, std::size_t offset,
                        std::size_t room) {
  const std::size_t length = std::min<std::size_t>(record[offset], room);
  const auto first = record.begin() + static_cast<std::ptrdiff_t>(offset + 1);
  return {first, first + static_cast<std::ptrdiff_t>(length)};
}

}  // namespace veldrix

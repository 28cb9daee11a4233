// Counted strings: the host's fixed text fields. A field of room k is 1 + k bytes, a
// length byte (0 to k) followed by the characters; there is no terminating zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veldrix {

// Writes `text`, cut to `room` characters, as the counted string at `offset`. The
// bytes past the length are left as they are: callers fill zeroed records.
void put_counted(std::span<std::uint8_t> record, std::size_t offset, std::size_t room,
                 std::string_view text);

// The characters of the counted string at `offset`. A length byte above `room` (a
// damaged record) is taken as `room`, so the text never leaves the field.
std::string get_counted(std::span<const std::uint8_t> record, std::size_t offset,
                             std::size_t room);

}  // namespace veldrix

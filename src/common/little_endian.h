// Little-endian integers at a byte offset of a record, one byte at a time, so the
// host's byte order holds whatever the machine's is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace veldrix {

inline void put_u16(std::span<std::uint8_t> record, std::size_t offset, std::uint16_t value) {
  record[offset] = static_cast<std::uint8_t>(value);
  record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(std::span<std::uint8_t> record, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

inline void put_u64(std::span<std::uint8_t> record, std::size_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) {
    record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

inline std::uint16_t get_u16(std::span<const std::uint8_t> record, std::size_t offset) {
  return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

inline std::uint32_t get_u32(std::span<const std::uint8_t> record, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(record[offset + i]) << (8 * i);
  }
  return value;
}

inline std::uint64_t get_u64(std::span<const std::uint8_t> record, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value |= static_cast<std::uint64_t>(record[offset + i]) << (8 * i);
  }
  return value;
}

}  // namespace veldrix

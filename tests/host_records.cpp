#include "host_records.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace veldrix::testing {

void put_counted_text(Bytes& record, std::size_t offset, std::size_t room, std::string_view text) {
  ASSERT_LE(text.size(), room) << "expected text does not fit its field: " << text;
  record[offset] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

void put_little_endian(Bytes& record, std::size_t offset, std::size_t size, std::uint32_t value) {
  for (std::size_t i = 0; i < size; ++i) record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes expected_header(const ExpectedHeader& h) {
  Bytes record(256, 0);
  put_counted_text(record, 0, 17, h.stamp);
  put_counted_text(record, 18, 30, h.from);
  put_counted_text(record, 49, 30, h.to);
  put_counted_text(record, 80, 30, h.to);
  put_counted_text(record, 111, 40, h.subject);
  record[152] = h.flagged ? 1 : 0;
  put_little_endian(record, 160, 2, h.first_block);
  put_little_endian(record, 162, 2, h.block_count);
  put_little_endian(record, 164, 2, static_cast<std::uint16_t>(h.conference));
  put_little_endian(record, 166, 4, h.number);
  if (h.flagged) put_counted_text(record, 170, 8, h.short_name);
  return record;
}

std::uint32_t host_name_hash(std::string_view name) {
  const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(name.data()),
                           static_cast<uInt>(name.size()));
  return ~static_cast<std::uint32_t>(crc);
}

Bytes expected_index(std::string_view from, std::string_view to, std::uint32_t number) {
  Bytes record(16, 0);
  put_little_endian(record, 0, 4, host_name_hash(from));
  put_little_endian(record, 4, 4, host_name_hash(to));
  put_little_endian(record, 8, 4, number);
  put_little_endian(record, 12, 4, number);
  return record;
}

Bytes expected_block(std::string_view text) {
  Bytes record(128, 0);
  put_counted_text(record, 0, 127, text);
  return record;
}

const Bytes kZeroBlock(128, 0);

Bytes closing_block_a(std::string_view notice) {
  return expected_block(std::string(" ---\x01") + std::string(notice) + "\x01");
}

const Bytes kClosingBlockB = expected_block(
    "\x01"
    "For our four-legged friends: WOOF! WOOF! AARRRR! Grrr! RuFF! <snif snif>"
    "\x01"
    " <Whine> OOOoooOoooOooo!"
    "\x01");

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string notice_in(const Bytes& block_a) {
  if (block_a.size() != 128) {
    ADD_FAILURE() << "no block here";
    return {};
  }
  const std::string text(block_a.begin() + 1, block_a.begin() + 1 + block_a[0]);
  const std::string rule = " ---\x01";
  if (!text.starts_with(rule) || !text.ends_with("\x01")) {
    ADD_FAILURE() << "not closing block A: " << text;
    return {};
  }
  const std::string notice = text.substr(rule.size(), text.size() - rule.size() - 1);
  EXPECT_LE(notice.size(), 121u);
  EXPECT_EQ(notice.find('\x01'), std::string::npos) << "the notice is one line";
  const auto first = notice.find("555");
  EXPECT_NE(first, std::string::npos) << notice;
  EXPECT_NE(notice.find("555", first + 3), std::string::npos) << "two dial-up numbers: " << notice;
  return notice;
}

std::string stamp_in(const Bytes& header) {
  if (header.size() != 256) {
    ADD_FAILURE() << "no header here";
    return {};
  }
  return std::string(header.begin() + 1, header.begin() + 1 + std::min<int>(header[0], 17));
}

std::string local_stamp(std::time_t when) {
  const std::tm parts = *std::localtime(&when);
  char text[32];
  std::strftime(text, sizeof text, "%m-%d-%Y %H:%M", &parts);
  return text;
}

}  // namespace veldrix::testing

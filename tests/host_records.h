// The host's records as the tests expect them, built from the board's published
// layouts, not by the program's own encoders, so that a test compares the bytes a run
// wrote with what the host reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "test_support.h"

namespace veldrix::testing {

void put_counted_text(Bytes& record, std::size_t offset, std::size_t room, std::string_view text);
void put_little_endian(Bytes& record, std::size_t offset, std::size_t size, std::uint32_t value);

struct ExpectedHeader {
  std::string stamp;
  std::string from;  // as stored: at most 30 characters
  std::string to;
  std::string subject;
  bool flagged = false;
  std::string short_name{};
  std::uint16_t first_block = 0;
  std::uint16_t block_count = 0;
  std::int16_t conference = 5;
  std::uint32_t number = 1;
};

// A 256-byte header of .PTR.
Bytes expected_header(const ExpectedHeader& h);

// The host hashes names with CRC-32 but leaves out the final inversion.
std::uint32_t host_name_hash(std::string_view name);

// A 16-byte index record of .IDX.
Bytes expected_index(std::string_view from, std::string_view to, std::uint32_t number);

// A 128-byte text block; line breaks are written as "\x01".
Bytes expected_block(std::string_view text);

extern const Bytes kZeroBlock;
Bytes closing_block_a(std::string_view notice);
extern const Bytes kClosingBlockB;

Bytes concat(std::initializer_list<Bytes> parts);

// The distribution notice that closing block A carries, checked to be one: its
// wording is the program's own.
std::string notice_in(const Bytes& block_a);

// The date stamp a header carries.
std::string stamp_in(const Bytes& header);
// "MM-DD-YYYY HH:MM" of `when`, local time.
std::string local_stamp(std::time_t when);

}  // namespace veldrix::testing

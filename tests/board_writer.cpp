#include "board_writer.h"

#include <cstdio>
#include <fstream>
#include <span>

#include "common/message.h"
#include "msgbase/records.h"

namespace veldrix::testing {
namespace {

std::filesystem::path base_file(const std::filesystem::path& folder, std::int16_t conference,
                                const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "SFMSG%02d.%s", conference, extension);
  return folder / name;
}

std::uintmax_t size_of(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

void append(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  const std::string chars(bytes.begin(), bytes.end());
  std::ofstream(file, std::ios::binary | std::ios::app) << chars;
}

}  // namespace

void post_as_the_board(const std::filesystem::path& message_folder, std::int16_t conference,
                       const std::string& from, const std::string& text) {
  const auto ptr = base_file(message_folder, conference, "PTR");
  const auto idx = base_file(message_folder, conference, "IDX");
  const auto dat = base_file(message_folder, conference, "DAT");
  msgbase::HeaderFields fields;
  fields.date_time = "12-24-2026 10:00";
  fields.from_name = from;
  fields.to_name = "All";
  fields.subject = "From the board";
  fields.first_block = static_cast<std::uint16_t>(size_of(dat) / kBlockSize);
  fields.block_count = 1;
  fields.conference = conference;
  fields.message_number = static_cast<std::uint32_t>(size_of(idx) / msgbase::kIndexSize + 1);
  const msgbase::HeaderRecord header = msgbase::encode_header(fields);
  TextBlock block{};
  block[0] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), block.begin() + 1);
  append(ptr, header);
  append(idx, msgbase::encode_index(header));
  append(dat, block);
  append(dat, TextBlock{});
}

}  // namespace veldrix::testing

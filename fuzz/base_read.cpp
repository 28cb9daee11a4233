// veldrix-base read on any base files (the input as base_input.h splits it; read does
// not look at .IDX): every header is decoded and its message shown as read shows it,
// in UTF-8, including a message whose blocks run past the end of .DAT. The header
// fields keep to their own lines, and every text byte becomes one character, each
// line-break byte a line end and no other byte a control character.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/print.h"
#include "base/stored_base.h"
#include "base_input.h"
#include "fuzz_check.h"
#include "msgbase/records.h"
#include "printed_text.h"

namespace {

using namespace veldrix;
using msgbase::kHeaderSize;

void check_read(base::Bytes dat, std::span<const std::uint8_t, kHeaderSize> record) {
  const msgbase::HeaderFields header = msgbase::decode_header(record);
  const base::MessageText text = base::message_text(dat, header);
  const std::uint64_t end = std::uint64_t{header.first_block} + header.block_count;
  const bool inside = header.block_count == 0 || end <= base::whole_records(dat, kBlockSize);
  FUZZ_CHECK(text.complete == inside);
  FUZZ_CHECK(text.bytes.size() <= std::size_t{header.block_count} * kBlockTextRoom);

  const std::string shown =
      printed([&](FILE* out) { base::print_message(out, record, text); });
  FUZZ_CHECK(utf8_characters(shown).has_value());
  // Number, date, from, to, subject, conference, flags, the short name when there is
  // one and the blocks: then a blank line, and the text.
  const std::size_t head_end = shown.find("\n\n");
  FUZZ_CHECK(head_end != std::string::npos);
  const std::string_view head = std::string_view(shown).substr(0, head_end + 1);
  const auto head_lines = std::count(head.begin(), head.end(), '\n');
  FUZZ_CHECK(head_lines == (header.short_name.empty() ? 8 : 9));

  const std::string_view body = std::string_view(shown).substr(head_end + 2);
  const auto line_ends =
      std::count(text.bytes.begin(), text.bytes.end(), static_cast<char>(kLineBreak));
  const auto body_line_ends = std::count(body.begin(), body.end(), '\n');
  FUZZ_CHECK(std::none_of(shown.begin(), shown.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
  }));
  const std::size_t body_characters = *utf8_characters(body);
  if (body_characters == text.bytes.size()) {
    FUZZ_CHECK(body_line_ends == line_ends);
  } else {  // a line end closes the last line
    FUZZ_CHECK(body_characters == text.bytes.size() + 1 && body.back() == '\n');
    FUZZ_CHECK(body_line_ends == line_ends + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const BaseInput input = split_base_input(data, size);
  for (std::uint64_t k = 1; k <= base::whole_records(input.ptr, kHeaderSize); ++k) {
    check_read(input.dat, base::nth_record<kHeaderSize>(input.ptr, k));
  }
  return 0;
}

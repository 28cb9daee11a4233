#include "base/print.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <string>
#include <string_view>

#include "base/cp437.h"

namespace veldrix::base {
namespace {

using msgbase::kHeaderSize;

// The list's text columns. Each code page 437 character takes one column, so a text's
// width is its length before conversion.
struct Row {
  std::array<std::string, 4> texts;  // date stamp, from, to, subject
  std::string short_name;
  std::uint16_t block_count;
  unsigned flag;
};
constexpr std::array<std::string_view, 4> kTextTitles{"DATE", "FROM", "TO", "SUBJECT"};

Row row_of(std::span<const std::uint8_t, kHeaderSize> record) {
  msgbase::HeaderFields fields = msgbase::decode_header(record);
  return {{std::move(fields.date_time), std::move(fields.from_name), std::move(fields.to_name),
           std::move(fields.subject)},
          std::move(fields.short_name), fields.block_count, msgbase::message_flags(record)[0]};
}

// A header field, or one line of a message's text, as shown on a line of its own. A
// control byte from a damaged or hostile base would end the line early, cut it short
// (a zero) or drive the terminal, so each shows as its Unicode control picture (U+2400
// on; U+2421 for 0x7F), still one character.
std::string one_line(std::string_view cp437_text) {
  const auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  std::string shown;
  std::size_t plain = 0;  // the first byte not yet shown
  for (std::size_t at = 0; at < cp437_text.size(); ++at) {
    if (!is_control(cp437_text[at])) continue;
    shown += cp437_to_utf8(cp437_text.substr(plain, at - plain));
    const char picture = cp437_text[at] == 0x7F ? '\xA1' : static_cast<char>(0x80 + cp437_text[at]);
    shown += {'\xE2', '\x90', picture};
    plain = at + 1;
  }
  return shown + cp437_to_utf8(cp437_text.substr(plain));
}

// A message's text with a line end for each line-break byte. Any other control byte
// (an escape sequence or a bell from whoever wrote the message, a zero from a damaged
// block) is shown as in a header field, so that it cannot drive the terminal.
std::string text_lines(std::string_view cp437_text) {
  constexpr char kBreak = static_cast<char>(kLineBreak);
  std::string shown;
  for (std::size_t end = cp437_text.find(kBreak); end != std::string_view::npos;
       end = cp437_text.find(kBreak)) {
    shown += one_line(cp437_text.substr(0, end)) + '\n';
    cp437_text.remove_prefix(end + 1);
  }
  return shown + one_line(cp437_text);
}

void put_padded(std::FILE* out, std::string_view cp437_text, std::size_t width) {
  std::fputs(one_line(cp437_text).c_str(), out);
  std::fprintf(out, "%*s", static_cast<int>(width - cp437_text.size()), "");
}

void put_json_string(std::FILE* out, std::string_view cp437_text) {
  std::fputc('"', out);
  for (const char c : cp437_to_utf8(cp437_text)) {
    if (c == '"' || c == '\\') {
      std::fputc('\\', out);
      std::fputc(c, out);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      std::fprintf(out, "\\u%04x", static_cast<unsigned>(c));
    } else {
      std::fputc(c, out);
    }
  }
  std::fputc('"', out);
}

}  // namespace

void print_table(std::FILE* out, Bytes ptr) {
  const std::uint64_t headers = whole_records(ptr, kHeaderSize);
  const int number_width = std::max(6, std::snprintf(nullptr, 0, "%" PRIu64, headers));
  std::array<std::size_t, 4> widths{};
  for (std::size_t column = 0; column < widths.size(); ++column) {
    widths[column] = kTextTitles[column].size();
  }
  for (std::uint64_t k = 1; k <= headers; ++k) {
    const Row row = row_of(nth_record<kHeaderSize>(ptr, k));
    for (std::size_t column = 0; column < widths.size(); ++column) {
      widths[column] = std::max(widths[column], row.texts[column].size());
    }
  }

  std::fprintf(out, "%*s", number_width, "NUMBER");
  for (std::size_t column = 0; column < widths.size(); ++column) {
    std::fprintf(out, "  %-*s", static_cast<int>(widths[column]), kTextTitles[column].data());
  }
  std::fputs("  BLOCKS  FLAG  SHORT NAME\n", out);
  for (std::uint64_t k = 1; k <= headers; ++k) {
    const Row row = row_of(nth_record<kHeaderSize>(ptr, k));
    std::fprintf(out, "%*" PRIu64, number_width, k);
    for (std::size_t column = 0; column < widths.size(); ++column) {
      std::fputs("  ", out);
      put_padded(out, row.texts[column], widths[column]);
    }
    std::fprintf(out, "  %6u  %4u", unsigned{row.block_count}, row.flag);
    if (!row.short_name.empty()) {
      std::fputs("  ", out);
      std::fputs(one_line(row.short_name).c_str(), out);
    }
    std::fputc('\n', out);
  }
}

void print_json_lines(std::FILE* out, Bytes ptr, Bytes idx) {
  const std::uint64_t headers = whole_records(ptr, kHeaderSize);
  for (std::uint64_t k = 1; k <= headers; ++k) {
    const auto record = nth_record<kHeaderSize>(ptr, k);
    const msgbase::HeaderFields header = msgbase::decode_header(record);
    const msgbase::IndexFields index =
        msgbase::decode_index(nth_record<msgbase::kIndexSize>(idx, k));
    const auto text_field = [&](const char* name, const std::string& value) {
      std::fprintf(out, ",\"%s\":", name);
      put_json_string(out, value);
    };
    std::fprintf(out, "{\"number\":%" PRIu64, k);
    text_field("date_time", header.date_time);
    text_field("from_name", header.from_name);
    text_field("to_name", header.to_name);
    text_field("to_name_2", header.to_name_2);
    text_field("subject", header.subject);
    const char* separator = ",\"message_flags\":[";
    for (const std::uint8_t flag : msgbase::message_flags(record)) {
      std::fprintf(out, "%s%u", separator, unsigned{flag});
      separator = ",";
    }
    std::fprintf(out, "],\"first_block\":%u,\"block_count\":%u,\"conference\":%d",
                 unsigned{header.first_block}, unsigned{header.block_count},
                 int{header.conference});
    std::fprintf(out, ",\"message_number\":%" PRIu32, header.message_number);
    text_field("conference_short_name", header.short_name);
    std::fprintf(out,
                 ",\"from_hash\":%" PRIu32 ",\"to_hash\":%" PRIu32
                 ",\"index_message_number\":%" PRIu32 ",\"index_message_number_2\":%" PRIu32
                 "}\n",
                 index.from_hash, index.to_hash, index.message_number, index.message_number_2);
  }
}

void print_message(std::FILE* out, std::span<const std::uint8_t, kHeaderSize> record,
                   const MessageText& text) {
  const msgbase::HeaderFields header = msgbase::decode_header(record);
  const auto line = [&](const char* title, const std::string& cp437_text) {
    std::fprintf(out, "%-12s%s\n", title, one_line(cp437_text).c_str());
  };
  std::fprintf(out, "%-12s%" PRIu32 "\n", "Number:", header.message_number);
  line("Date:", header.date_time);
  line("From:", header.from_name);
  line("To:", header.to_name);
  line("Subject:", header.subject);
  std::fprintf(out, "%-12s%d\n", "Conference:", int{header.conference});
  const char* separator = "Flags:      ";
  for (const std::uint8_t flag : msgbase::message_flags(record)) {
    std::fprintf(out, "%s%u", separator, unsigned{flag});
    separator = " ";
  }
  std::fputc('\n', out);
  if (!header.short_name.empty()) line("Short name:", header.short_name);
  std::fprintf(out, "%-12s%u from block %u\n\n", "Blocks:", unsigned{header.block_count},
               unsigned{header.first_block});

  const std::string shown = text_lines(text.bytes);
  std::fwrite(shown.data(), 1, shown.size(), out);
  if (!shown.empty() && shown.back() != '\n') std::fputc('\n', out);
}

}  // namespace veldrix::base

#include "base/notice.h"

#include <cstdio>

#include "base/cp437.h"
#include "dosfs/text_reader.h"
#include "intake/message_reader.h"
#include "msgbase/records.h"

namespace veldrix::base {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string characters(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " character" : " characters");
}

std::string code_point_name(char32_t code_point) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
  return name;
}

// What stopped the conversion of `what` ("the text, line 2, column 5" or "--to,
// column 3"), in words.
std::string unconvertible(const std::string& what, const Unconvertible& found) {
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", unsigned{found.byte});
  const std::string why =
      found.code_point
          ? code_point_name(*found.code_point) + " has no form in code page 437"
          : "byte " + std::string(byte) + " is not UTF-8 (text in code page 437 wants --cp437)";
  return what + ": " + why + "; --replace puts ? in its place";
}

// The field in code page 437; the refusal when it cannot be posted as given.
std::optional<std::string> field_in_cp437(std::string_view name, std::string_view given,
                                          std::size_t room, const NoticeOptions& options,
                                          std::string& field) {
  const std::optional<char> replacement =
      options.replace ? std::optional<char>('?') : std::nullopt;
  if (options.cp437) {
    field = given;
  } else {
    Cp437Text converted = utf8_to_cp437(given, replacement);
    if (converted.first) {
      return unconvertible(std::string(name) + ", column " + std::to_string(converted.first->at.column),
                           *converted.first);
    }
    field = std::move(converted.bytes);
  }
  // A control byte in a header field is what only a damaged base holds.
  for (std::size_t at = 0; at < field.size(); ++at) {
    const auto byte = static_cast<unsigned char>(field[at]);
    if (byte >= 0x20 && byte != 0x7F) continue;
    if (replacement) {
      field[at] = *replacement;
      continue;
    }
    return std::string(name) + ", column " + std::to_string(at + 1) + ": a control character (" +
           code_point_name(byte) + ") has no place in a header field; --replace puts ? in its place";
  }
  if (field.size() > room) {
    if (!options.cut) {
      return std::string(name) + " is " + characters(field.size() - room) +
             " longer than its room of " + std::to_string(room) + "; --cut keeps the first " +
             std::to_string(room);
    }
    field.resize(room);
  }
  return std::nullopt;
}

// The text's blocks in `message`; the refusal when it cannot be posted as given.
std::optional<std::string> text_into_blocks(std::string_view given, const NoticeOptions& options,
                                            OutgoingMessage& message) {
  std::string text;
  if (options.cp437) {
    text = given;
  } else {
    if (given.starts_with(kByteOrderMark)) given.remove_prefix(kByteOrderMark.size());
    Cp437Text converted = utf8_to_cp437(given, options.replace ? std::optional<char>('?') : std::nullopt);
    if (converted.first) {
      const TextPlace& at = converted.first->at;
      return unconvertible("the text, line " + std::to_string(at.line) + ", column " +
                               std::to_string(at.column),
                           *converted.first);
    }
    text = std::move(converted.bytes);
  }
  dosfs::DosTextReader reader(text);
  intake::read_text_blocks(reader, message);
  if (message.block_count == 0) return "the text is empty: there is nothing to post";
  std::size_t over = 0;
  while (reader.get() != dosfs::DosTextReader::kEnd) ++over;
  if (over > 0 && !options.cut) {
    return "the text is " + characters(over) + " longer than the 1,270 that a message holds (10 "
           "blocks of 127, a line end counting one); --cut posts the first 1,270";
  }
  return std::nullopt;
}

}  // namespace

Notice make_notice(const NoticeInput& input, const NoticeOptions& options) {
  namespace header = msgbase::header;
  Notice notice;
  OutgoingMessage& message = notice.message;
  struct Field {
    std::string_view option;
    std::string_view given;
    std::size_t room;
    std::string& stored;
  };
  for (const Field& field : {Field{"--from", input.from, header::kFromNameRoom, message.from_name},
                             Field{"--to", input.to, header::kToNameRoom, message.to_name},
                             Field{"--subject", input.subject, header::kSubjectRoom, message.subject}}) {
    notice.refusal = field_in_cp437(field.option, field.given, field.room, options, field.stored);
    if (notice.refusal) return notice;
  }
  notice.refusal = text_into_blocks(input.text, options, message);
  return notice;
}

}  // namespace veldrix::base

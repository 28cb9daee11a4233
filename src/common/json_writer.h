// A JSON object written field by field, for scripts that read what a program tells
// (`veldrix --status --json`). Only what the programs write: text, whole numbers, true
// and false, null, and objects and arrays made the same way; no reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldrix {

// `text` as a JSON string, quotes included. Control characters and the quote and
// backslash are escaped; a byte that begins no well-formed UTF-8 sequence (a name in
// the board's code page) becomes U+FFFD, so that what is written always parses.
std::string json_string(std::string_view text);

class JsonObject {
 public:
  JsonObject& text(std::string_view name, std::string_view value);
  JsonObject& number(std::string_view name, std::int64_t value);
  JsonObject& boolean(std::string_view name, bool value);
  JsonObject& null(std::string_view name);
  JsonObject& object(std::string_view name, const JsonObject& value);
  JsonObject& texts(std::string_view name, const std::vector<std::string>& values);
  JsonObject& objects(std::string_view name, const std::vector<JsonObject>& values);

  // "{...}", on one line.
  std::string written() const { return "{" + fields_ + "}"; }

 private:
  JsonObject& field(std::string_view name, std::string_view json);

  std::string fields_;
};

}  // namespace veldrix

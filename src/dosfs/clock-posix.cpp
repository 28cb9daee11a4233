#include "dosfs/clock.h"

#include <ctime>

namespace veldrix::dosfs {

LocalTime local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min};
}

std::string local_time_text() { return local_time_text(static_cast<std::int64_t>(std::time(nullptr))); }

std::string local_time_text(std::int64_t seconds_since_1970) {
  const auto moment = static_cast<std::time_t>(seconds_since_1970);
  std::tm parts{};
  ::localtime_r(&moment, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return std::string(text, length);
}

std::int64_t seconds_since_1970() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace veldrix::dosfs

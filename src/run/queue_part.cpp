#include "run/queue_part.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/formatted.h"
#include "common/message.h"
#include "dosfs/files.h"

namespace veldrix::run {
namespace {

// "998\r\n": no longer, in the file.
constexpr std::uint64_t kLongestPartText = 5;

// The number 1 to 998 that `text` holds, then CR LF; 0 for any other text.
int part_number(std::string_view text) {
  if (!text.ends_with("\r\n")) return 0;
  text.remove_suffix(2);
  const std::optional<int> number = queue_file_number(text);
  return number && *number <= kLastQueueFile ? *number : 0;
}

}  // namespace

std::optional<int> queue_file_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
  int number = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  return number;
}

dosfs::Error read_queue_part(int& last) {
  dosfs::RecordFile file;
  if (const dosfs::Error error = file.open_existing(kQueuePartFileName, /*for_writing=*/false)) return error;
  std::vector<std::uint8_t> bytes;
  if (const int error = file.read_all(kLongestPartText, bytes)) return error == EFBIG ? EINVAL : error;
  if (bytes.empty()) {
    last = 0;
    return 0;
  }
  const std::string text(bytes.begin(), bytes.end());
  const int number = part_number(text);
  if (number == 0) return EINVAL;
  last = number;
  return 0;
}

dosfs::Error write_queue_part(const dosfs::HeldFolder& door, int last) {
  const std::string text = formatted("%d\r\n", last);
  dosfs::RecordFile file;
  bool created = false;
  if (const dosfs::Error error = file.open_or_create(kQueuePartFileName, 0644, created)) return error;
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  if (const int error = file.replace_all(bytes)) return error;
  if (const int error = file.sync()) return error;
  return created ? door.sync() : 0;
}

int remove_queue_part(const dosfs::HeldFolder& door) {
  const int error = door.remove(kQueuePartFileName);
  if (error == ENOENT) return 0;
  return error != 0 ? error : door.sync();
}

}  // namespace veldrix::run

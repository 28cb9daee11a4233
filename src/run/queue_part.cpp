#include "run/queue_part.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/files.h"

namespace veldrix::run {
namespace {

// "998\r\n": no longer, in the file.
constexpr std::uint64_t kLongestPartText = 5;
constexpr int kLastQueueNumber = 998;

// A number 1 to 998 at the start of `text`, which moves past it.
bool take_number(std::string_view& text, int& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || number < 1 || number > kLastQueueNumber) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

}  // namespace

int read_queue_part(int& last) {
  dosfs::RecordFile file;
  if (const int error = file.open_existing(kQueuePartFileName, /*for_writing=*/false)) return error;
  std::vector<std::uint8_t> bytes;
  if (const int error = file.read_all(kLongestPartText, bytes)) return error == EFBIG ? EINVAL : error;
  if (bytes.empty()) {
    last = 0;
    return 0;
  }
  const std::string whole(bytes.begin(), bytes.end());
  std::string_view text = whole;
  int read = 0;
  if (!take_number(text, read) || text != "\r\n") return EINVAL;
  last = read;
  return 0;
}

int write_queue_part(const dosfs::HeldFolder& door, int last) {
  const std::string text = std::to_string(last) + "\r\n";
  dosfs::RecordFile file;
  bool created = false;
  if (const int error = file.open_or_create(kQueuePartFileName, 0644, created)) return error;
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

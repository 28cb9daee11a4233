#include "intake/queue_name.h"

#include <algorithm>
#include <string>

#include "common/message.h"

namespace veldrix::intake {

std::string queue_name(int file_number) {
  char digits[3];
  int count = 0;
  for (int n = file_number; n > 0 && count < 3; n /= 10) digits[count++] = static_cast<char>('0' + n % 10);
  std::string name = "SDMSG.";
  while (count > 0) name += digits[--count];
  return name;
}

bool is_queue_name(const std::string& name, int file_number) {
  const std::string wanted = queue_name(file_number);
  return file_number >= 1 && file_number <= kLastQueueFile && name.size() == wanted.size() &&
         std::equal(name.begin(), name.end(), wanted.begin(), [](char got, char want) {
           return got == want || (got >= 'a' && got <= 'z' && got - 'a' + 'A' == want);
         });
}

}  // namespace veldrix::intake

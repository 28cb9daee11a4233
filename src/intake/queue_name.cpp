#include "intake/queue_name.h"

#include <algorithm>

#include "common/formatted.h"
#include "common/message.h"

namespace veldrix::intake {

bool is_queue_name(const std::string& name, int file_number) {
  const std::string wanted = formatted("SDMSG.%d", file_number);
  return file_number >= 1 && file_number <= kLastQueueFile && name.size() == wanted.size() &&
         std::equal(name.begin(), name.end(), wanted.begin(), [](char got, char want) {
           return got == want || (got >= 'a' && got <= 'z' && got - 'a' + 'A' == want);
         });
}

}  // namespace veldrix::intake

#include "intake/queue_name.h"

#include <algorithm>
#include <string>

#include "common/message.h"

namespace veldrix::intake {

// Held to each of an intent record's names when it is read: a printf format for each
// would cost more than the rest of the record's checks.
bool is_queue_name(const std::string& name, int file_number) {
  const std::string wanted = "SDMSG." + std::to_string(file_number);
  return file_number >= 1 && file_number <= kLastQueueFile && name.size() == wanted.size() &&
         std::equal(name.begin(), name.end(), wanted.begin(), [](char got, char want) {
           return got == want || (got >= 'a' && got <= 'z' && got - 'a' + 'A' == want);
         });
}

}  // namespace veldrix::intake

// The names of the queue's files: SDMSG.1 to SDMSG.998, as a door writes them, in any
// case, since a DOS folder on the host may keep them in lower case.
#pragma once

#include <string>

namespace veldrix::intake {

// SDMSG.n in capitals, as the door writes it, for `file_number` n from 1 to 998: made for
// each file of a queue, and for each name an intent record holds, without a printf
// format, which would cost more than the rest of a name's use.
std::string queue_name(int file_number);

// Whether `name` is SDMSG.n in any case, n being `file_number` from 1 to 998.
bool is_queue_name(const std::string& name, int file_number);

}  // namespace veldrix::intake

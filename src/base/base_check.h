// Checks a conference's message base for damage, from the bytes of its three files:
//  - .PTR a whole number of 256-byte headers, .IDX of 16-byte index records, .DAT of
//    128-byte blocks, and as many index records as headers;
//  - message k's header number and both index numbers equal k;
//  - the index hashes equal the name hash of the header's from_name and to_name;
//  - to_name_2 equal to to_name, and every counted string's length within its room;
//  - each message's blocks inside .DAT and after the previous message's blocks, with
//    length bytes of at most 127.
// The zero block the writer adds after each message is not required: the host counts
// only the header's blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/stored_base.h"
#include "msgbase/interrupted_run.h"

namespace veldrix::base {

enum class BaseFileKind { ptr, idx, dat };

struct Problem {
  BaseFileKind file;
  std::uint64_t message;  // counted from 1; 0 when it belongs to no one message
  std::uint64_t offset;   // of the damaged bytes in `file`
  std::string what;
};

inline constexpr std::size_t kMaxProblems = 1000;

// The problems found, message by message; an empty list means the base is sound. The
// check stops once it has more than kMaxProblems, so a wrecked base costs bounded time
// and memory (every block is looked at once at most).
std::vector<Problem> check_base(Bytes ptr, Bytes idx, Bytes dat);

// The same checks on a base read record by record through `files`, its files `sizes`
// long, for a program that cannot hold it in memory: each problem handed to `found` as
// it is met, `count` of them. 0, or the errno of a read that failed or found a file
// shorter than `sizes` (the check then stops).
int check_base(const msgbase::BaseFileReader& files, const msgbase::BaseSizes& sizes,
               const std::function<void(const Problem&)>& found, std::size_t& count);

}  // namespace veldrix::base

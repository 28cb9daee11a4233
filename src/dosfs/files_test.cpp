// When two identities of a file are one: a time kept in local time may have moved by a
// change of the system's time zone alone, any other time may not have moved at all.
#include "dosfs/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace veldrix::dosfs {
namespace {

constexpr std::uint64_t kFat = kIdentityByPath | kLocalTimes | 0x4d44;
constexpr std::uint64_t kExfat = kIdentityByPath | 0x2011BAB0;
constexpr std::int64_t kHour = 3600;

TEST(FileIdentity, TimesInLocalTimeMayMoveByAChangeOfZoneOnly) {
  struct Case {
    const char* name;
    std::uint64_t device;
    std::int64_t seconds, other_seconds;
    bool same;
  };
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"FAT, the same time", kFat, 1700000000, 1700000000, true},
      {"FAT, an hour later", kFat, 1700000000, 1700000000 + kHour, true},
      {"FAT, an hour earlier", kFat, 1700000000, 1700000000 - kHour, true},
      {"FAT, three quarters of an hour (a zone of Nepal's)", kFat, 1700000000, 1700000000 + 45 * 60, true},
      {"FAT, 26 hours, from 12 behind to 14 ahead", kFat, 1700000000, 1700000000 + 26 * kHour, true},
      {"FAT, 26 hours and a quarter", kFat, 1700000000, 1700000000 + 26 * kHour + 900, false},
      {"FAT, two seconds", kFat, 1700000000, 1700000002, false},
      {"FAT, an hour and two seconds", kFat, 1700000000, 1700000000 + kHour + 2, false},
      {"FAT, the earliest time and an hour after it", kFat, kLowest, kLowest + kHour, true},
      {"FAT, the earliest time and the latest", kFat, kLowest, kHighest, false},
      {"exFAT, in universal time, an hour later", kExfat, 1700000000, 1700000000 + kHour, false},
      {"by inode, an hour later", 2049, 1700000000, 1700000000 + kHour, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileIdentity one{c.device, 77, 300, c.seconds, 0};
    FileIdentity other = one;
    other.modified_seconds = c.other_seconds;
    EXPECT_EQ(one == other, c.same);
    EXPECT_EQ(other == one, c.same);
    // Whatever the time, another inode, size or fraction of a second is another file.
    FileIdentity other_inode = other, other_size = other, other_fraction = other;
    other_inode.inode += 1;
    other_size.size += 1;
    other_fraction.modified_nanoseconds += 1;
    for (const FileIdentity& changed : {other_inode, other_size, other_fraction}) {
      EXPECT_FALSE(one == changed);
    }
  }
}

}  // namespace
}  // namespace veldrix::dosfs

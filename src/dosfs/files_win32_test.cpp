// Devices opened by name, as Windows lets any path name them: every file class refuses
// them at once as not regular files, before it reads or writes a byte.
#include "dosfs/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veldrix::dosfs {
namespace {

TEST(WindowsFiles, ADeviceIsRefusedByEveryFileClass) {
  for (const char* device : {"NUL", "nul", "\\\\.\\NUL", "C:\\NUL"}) {
    SCOPED_TRACE(device);
    InputFile input;
    EXPECT_EQ(input.open(device), kNotRegularFile);
    EXPECT_FALSE(input.is_open());
    AppendFile base_file;
    EXPECT_EQ(base_file.open_existing(device), kNotRegularFile);
    AppendFile read_only;
    EXPECT_EQ(read_only.open_existing(device, false), kNotRegularFile);
    RecordFile record;
    EXPECT_EQ(record.open_existing(device), kNotRegularFile);
    bool created = false;
    EXPECT_EQ(record.open_or_create(device, 0644, created), kNotRegularFile);
    EXPECT_FALSE(created);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(read_whole_file(device, 1024, bytes), kNotRegularFile);
  }
  EXPECT_NE(error_text(kNotRegularFile).find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace veldrix::dosfs

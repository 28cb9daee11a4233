// Devices opened by name, as Windows lets any path name them: every file class refuses
// them at once as not regular files, before it reads or writes a byte. Windows errors
// in an error line: as on Linux where an errno names them, else in Windows's words.
#include "dosfs/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "dosfs/win32_calls.h"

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

// A drive that is not ready, a bad sector, a network gone: the line keeps what Windows
// says and its number, on one line, where an input/output error would say nothing.
TEST(WindowsFiles, AnErrorThatNoErrnoNamesKeepsWindowsWords) {
  EXPECT_EQ(error_text(win32::errno_from(ERROR_ACCESS_DENIED)), "Permission denied");
  EXPECT_EQ(error_text(win32::errno_from(ERROR_SHARING_VIOLATION)), "Device or resource busy");
  for (const DWORD code : {ERROR_NOT_READY, ERROR_CRC, ERROR_NETNAME_DELETED}) {
    const std::string text = error_text(win32::errno_from(code));
    const std::string number = " (Windows error " + std::to_string(code) + ")";
    SCOPED_TRACE(text);
    ASSERT_TRUE(text.ends_with(number));
    const std::string words = text.substr(0, text.size() - number.size());
    EXPECT_FALSE(words.empty());
    EXPECT_NE(words, error_text(EIO));
    EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos);
    EXPECT_FALSE(words.ends_with('.') || words.ends_with(' '));
  }
  EXPECT_NE(error_text(win32::errno_from(ERROR_NOT_READY)).find("ready"), std::string::npos);
  // A code that Windows has no words for still names itself.
  EXPECT_EQ(error_text(win32::errno_from(0xFFFF)), "Windows error 65535");
}

}  // namespace
}  // namespace veldrix::dosfs

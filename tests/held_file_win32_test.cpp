// A file of the run held open by another program that shares nothing, as a board's
// own program may hold a base file on Windows: the run stops with one line naming the
// file, and the base and the queue stay as they were until the file is free again.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {
namespace {

// The file opened for reading with no sharing, for the life of the object.
class HeldWithoutSharing {
 public:
  explicit HeldWithoutSharing(const std::filesystem::path& path)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldWithoutSharing() { release(); }
  HeldWithoutSharing(const HeldWithoutSharing&) = delete;
  HeldWithoutSharing& operator=(const HeldWithoutSharing&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (held()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

TEST(HeldFile, ARunStopsAtAFileHeldWithoutSharingAndPostsNothing) {
  for (const char* held : {"SFMSG05.DAT", "SFMSG05.IDX", "SDMSG.2", "SFNODE.DAT"}) {
    SCOPED_TRACE(held);
    const TinyBoard board(/*delete_after_posting=*/true);
    board.queue(1, {"All", "Earlier", "posted first\n"});
    ASSERT_EQ(board.veldrix().exit_status, 0);
    board.queue(1, {"All", "First", "one\n"});
    board.queue(2, {"Bob", "Second", "two\n"});
    const std::string name = held;
    const std::filesystem::path path = name.starts_with("SDMSG") ? board.door() / name
                                       : name.starts_with("SFNODE") ? board.host_folder() / name
                                                                    : board.messages() / name;
    const auto before = tree_snapshot(board.root().path());
    HeldWithoutSharing holder(path);
    ASSERT_TRUE(holder.held());

    const ProgramResult run = board.veldrix();
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(name + ": Device or resource busy"), std::string::npos) << run.err;
    holder.release();
    EXPECT_EQ(tree_snapshot(board.root().path()), before);

    EXPECT_EQ(board.veldrix().exit_status, 0);
    EXPECT_EQ(read_base(board.messages(), 5).messages.size(), 3u);
  }
}

}  // namespace
}  // namespace veldrix::testing

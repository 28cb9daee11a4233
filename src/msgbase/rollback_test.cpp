// Every file operation of a post made to fail in turn: the base must come out as it
// was, or, when the rollback's own truncation or removal fails too, the result must
// name exactly the files left changed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dosfs/fault.h"
#include "dosfs/text_reader.h"
#include "intake/message_reader.h"
#include "msgbase/writer.h"
#include "test_support.h"

namespace veldrix::msgbase {
namespace {

using dosfs::FileOperation;
using testing::Bytes;

constexpr int kFault = ENOSPC;
constexpr LocalTime kNow{1995, 7, 4, 13, 5};

struct Operation {
  FileOperation kind;
  std::string path;
  bool operator==(const Operation&) const = default;
};

using Snapshot = std::vector<std::optional<Bytes>>;  // .DAT, .IDX, .PTR; none when absent

class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.message_directory = folder.path().string() + "/";
    settings.conference = 7;
    base = locate_message_base(resolver, settings);
    dosfs::DosTextReader file("1\nBob\nx\nx\nHello\nx\nHi there\n");
    intake::read_message_file(file, settings, message);
    ASSERT_EQ(message.block_count, 2u);  // one text block and closing block A
  }
  void TearDown() override { dosfs::set_fault_hook({}); }

  // Posts with the seam numbering the operations from 1; those `fails` picks fail.
  PostResult post(const std::function<bool(std::size_t)>& fails) {
    seen.clear();
    dosfs::set_fault_hook([&](FileOperation kind, const std::string& path) {
      seen.push_back({kind, path});
      return fails(seen.size()) ? kFault : 0;
    });
    const PostResult result = post_message(message, settings, base, kNow);
    dosfs::set_fault_hook({});
    return result;
  }

  // Files whose length is not a whole number of records, as a damaged base may have.
  void write_ragged_base() {
    testing::write_file(base.ptr.host_path, Bytes(256 + 7, 0x50));
    testing::write_file(base.idx.host_path, Bytes(40, 0x49));
    testing::write_file(base.dat.host_path, Bytes(3 * 128 + 5, 0x44));
  }

  Snapshot snapshot() const {
    Snapshot files;
    for (const BaseFile* file : {&base.dat, &base.idx, &base.ptr}) {
      if (std::filesystem::exists(file->host_path)) {
        files.push_back(testing::read_file(file->host_path));
      } else {
        files.push_back(std::nullopt);
      }
    }
    return files;
  }

  // The names of the files that differ between two snapshots, as the result lists them.
  std::string changed(const Snapshot& before, const Snapshot& after) const {
    const BaseFile* files[] = {&base.dat, &base.idx, &base.ptr};
    std::string names;
    for (std::size_t i = 0; i < 3; ++i) {
      if (before[i] != after[i]) names += (names.empty() ? "" : ", ") + files[i]->shown();
    }
    return names;
  }

  testing::TempDir folder;
  dosfs::PathResolver resolver{nullptr};
  RunSettings settings;
  MessageBase base;
  OutgoingMessage message;
  std::vector<Operation> seen;
};

TEST_F(RollbackTest, APostIsOpenWriteCloseForEachOfItsRecords) {
  EXPECT_TRUE(post([](std::size_t) { return false; }).posted);
  std::vector<Operation> expected;
  const std::string* record_files[] = {&base.ptr.host_path, &base.idx.host_path,
                                       &base.dat.host_path, &base.dat.host_path,
                                       &base.dat.host_path};  // N = 2 blocks + zero block
  for (const std::string* path : record_files) {
    for (FileOperation kind : {FileOperation::open, FileOperation::write, FileOperation::close}) {
      expected.push_back({kind, *path});
    }
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seen.size(), 3 * (message.block_count + 3));
}

TEST_F(RollbackTest, EveryFailingOperationLeavesTheBaseAsItWas) {
  const std::size_t operations = 3 * (message.block_count + 3);
  for (const bool ragged : {false, true}) {
    for (std::size_t k = 1; k <= operations; ++k) {
      SCOPED_TRACE((ragged ? "ragged base, operation " : "no base yet, operation ") +
                   std::to_string(k));
      std::filesystem::remove_all(folder.path());
      std::filesystem::create_directory(folder.path());
      if (ragged) write_ragged_base();
      const Snapshot before = snapshot();

      const PostResult result = post([k](std::size_t n) { return n == k; });
      EXPECT_FALSE(result.posted);
      EXPECT_EQ(result.failed_file, seen[k - 1].path);
      EXPECT_EQ(result.reason, std::strerror(kFault));
      EXPECT_EQ(result.damaged, "");
      EXPECT_EQ(snapshot(), before);
    }
  }
}

TEST_F(RollbackTest, AFailingRollbackNamesTheFilesItLeftChanged) {
  const std::size_t operations = 3 * (message.block_count + 3);
  for (const bool ragged : {false, true}) {
    for (std::size_t k = 1; k <= operations; ++k) {
      SCOPED_TRACE((ragged ? "ragged base, from operation " : "no base yet, from operation ") +
                   std::to_string(k));
      std::filesystem::remove_all(folder.path());
      std::filesystem::create_directory(folder.path());
      if (ragged) write_ragged_base();
      const Snapshot before = snapshot();

      const PostResult result = post([k](std::size_t n) { return n >= k; });
      EXPECT_FALSE(result.posted);
      EXPECT_EQ(result.failed_file, seen[k - 1].path);
      EXPECT_EQ(result.reason, std::strerror(kFault));
      EXPECT_EQ(result.damaged, changed(before, snapshot()));
      // Only a failure to open the first file changes nothing.
      EXPECT_EQ(result.damaged.empty(), k == 1);
    }
  }
}

}  // namespace
}  // namespace veldrix::msgbase

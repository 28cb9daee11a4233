#include "base/repair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "dosfs/fault.h"
#include "msgbase/records.h"
#include "test_support.h"

namespace veldrix::base {
namespace {

namespace fs = std::filesystem;
using dosfs::FileOperation;
using testing::Bytes;
using testing::read_file;
using testing::write_file;

struct BaseBytes {
  Bytes ptr, idx, dat;
  bool operator==(const BaseBytes&) const = default;
};

// Three messages of one block each, blocks 0, 2 and 4, each followed by its zero block.
BaseBytes three_messages() {
  BaseBytes base;
  for (std::uint32_t number = 1; number <= 3; ++number) {
    msgbase::HeaderFields fields;
    fields.from_name = "Door Keeper";
    fields.to_name = "All";
    fields.subject = "Scores";
    fields.first_block = static_cast<std::uint16_t>(2 * (number - 1));
    fields.block_count = 1;
    fields.conference = 5;
    fields.message_number = number;
    const msgbase::HeaderRecord header = msgbase::encode_header(fields);
    const msgbase::IndexRecord index = msgbase::encode_index(header);
    base.ptr.insert(base.ptr.end(), header.begin(), header.end());
    base.idx.insert(base.idx.end(), index.begin(), index.end());
    Bytes blocks(2 * 128, 0);
    blocks[0] = 1;
    blocks[1] = static_cast<std::uint8_t>('0' + number);
    base.dat.insert(base.dat.end(), blocks.begin(), blocks.end());
  }
  return base;
}

// The seam failing or holding the repair at chosen operations, in a base folder of its
// own; what the repair says is captured.
class RepairSteps : public ::testing::Test {
 protected:
  RepairSteps() {
    RunSettings settings;
    settings.conference = 5;
    settings.message_directory = folder_.path().string() + "/";
    dosfs::PathResolver resolver(nullptr);
    base_ = msgbase::locate_message_base(resolver, settings);
  }
  ~RepairSteps() override { dosfs::set_fault_hook({}); }

  void write_base(const BaseBytes& base) const {
    write_file(base_.ptr.host_path, base.ptr);
    write_file(base_.idx.host_path, base.idx);
    write_file(base_.dat.host_path, base.dat);
  }
  BaseBytes base_bytes() const {
    return {read_file(base_.ptr.host_path), read_file(base_.idx.host_path), read_file(base_.dat.host_path)};
  }
  fs::path copy(const char* name) const { return folder_.path() / name; }
  bool any_copy() const {
    return fs::exists(copy("VX05.PBK")) || fs::exists(copy("VX05.IBK")) || fs::exists(copy("VX05.DBK"));
  }

  // The repair's exit status; `err_` what it said on standard error.
  int repair() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = repair_base(base_, 5, /*dry_run=*/false);
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }

  testing::TempDir folder_;
  msgbase::MessageBase base_;
  std::string out_, err_;
};

// The board takes no lock: a post of its own between the reading and the first cut
// is never cut away, nor planned over.
TEST_F(RepairSteps, ABoardPostWhileItRunsStopsItBeforeItChangesAnything) {
  BaseBytes torn = three_messages();
  torn.ptr.resize(3 * 256 - 10);
  write_base(torn);
  const Bytes boards(16, 0xB0);
  bool posted = false;
  dosfs::set_fault_hook([&](FileOperation operation, const std::string& path) {
    if (operation == FileOperation::size && path == base_.idx.host_path && !posted) {
      posted = true;
      Bytes idx = read_file(path);
      idx.insert(idx.end(), boards.begin(), boards.end());
      write_file(path, idx);
    }
    return 0;
  });
  EXPECT_EQ(repair(), 1);
  EXPECT_TRUE(posted);
  EXPECT_EQ(err_, "veldrix-base: cannot repair " + base_.idx.host_path +
                      ": the board wrote to it meanwhile; changed nothing\n");
  BaseBytes expected = torn;
  expected.idx.insert(expected.idx.end(), boards.begin(), boards.end());
  EXPECT_EQ(base_bytes(), expected);
  EXPECT_FALSE(any_copy()) << "the next repair makes its copies again";
}

TEST_F(RepairSteps, ACopyThatCannotBeMadeDurableChangesNothing) {
  BaseBytes torn = three_messages();
  torn.idx.resize(40);
  write_base(torn);
  dosfs::set_fault_hook([](FileOperation operation, const std::string& path) {
    return operation == FileOperation::sync && path.ends_with("VX05.DBK") ? EIO : 0;
  });
  EXPECT_EQ(repair(), 1);
  EXPECT_TRUE(err_.starts_with("veldrix-base: cannot keep a copy of the base: ")) << err_;
  EXPECT_TRUE(err_.ends_with(": Input/output error; changed nothing\n")) << err_;
  EXPECT_EQ(base_bytes(), torn);
  EXPECT_FALSE(any_copy());
}

// Stopped after the index was cut back, before the headers were: the copies stay, and
// once they are moved away a repair finishes the work.
TEST_F(RepairSteps, AFailureHalfwayKeepsTheCopiesAndALaterRepairFinishes) {
  const BaseBytes sound = three_messages();
  BaseBytes torn = sound;
  torn.ptr.resize(3 * 256 - 10);
  write_base(torn);
  dosfs::set_fault_hook([&](FileOperation operation, const std::string& path) {
    return operation == FileOperation::truncate && path == base_.ptr.host_path ? EIO : 0;
  });
  EXPECT_EQ(repair(), 1);
  EXPECT_NE(err_.find("cannot repair " + base_.ptr.host_path + ": Input/output error; the base is "
                      "repaired in part, and the files as they were are in "),
            std::string::npos)
      << err_;
  EXPECT_EQ(read_file(copy("VX05.PBK")), torn.ptr);
  EXPECT_EQ(read_file(copy("VX05.IBK")), torn.idx);
  EXPECT_EQ(read_file(copy("VX05.DBK")), torn.dat);
  EXPECT_EQ(read_file(base_.idx.host_path), Bytes(sound.idx.begin(), sound.idx.begin() + 32));

  dosfs::set_fault_hook({});
  EXPECT_EQ(repair(), 1) << "the copies of the first are not overwritten";
  EXPECT_NE(err_.find("is there already, a copy from an earlier repair"), std::string::npos) << err_;
  for (const char* name : {"VX05.PBK", "VX05.IBK", "VX05.DBK"}) {
    fs::rename(copy(name), folder_.path() / (std::string(name) + ".OLD"));
  }
  EXPECT_EQ(repair(), 0) << err_;
  EXPECT_EQ(base_bytes(), (BaseBytes{Bytes(sound.ptr.begin(), sound.ptr.begin() + 512),
                                     Bytes(sound.idx.begin(), sound.idx.begin() + 32), sound.dat}));
  EXPECT_EQ(out_.substr(out_.rfind("conference 5: ")).rfind("conference 5: 2 messages, sound", 0), 0u) << out_;
}

}  // namespace
}  // namespace veldrix::base

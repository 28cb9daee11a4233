#include "msgbase/writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/little_endian.h"
#include "test_support.h"

namespace veldrix::msgbase {
namespace {

using testing::Bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr LocalTime kNewYearsEve{1999, 12, 31, 23, 59};

// A message of `text_blocks` blocks, each holding a few characters that tell it apart.
OutgoingMessage message_of(std::size_t text_blocks) {
  OutgoingMessage message;
  message.from_name = "Door Keeper";
  message.to_name = "All";
  message.subject = "Scores";
  for (std::size_t i = 0; i < text_blocks; ++i) {
    const std::string text = "block " + std::to_string(i);
    message.blocks[i][0] = static_cast<std::uint8_t>(text.size());
    std::memcpy(message.blocks[i].data() + 1, text.data(), text.size());
  }
  message.block_count = text_blocks;
  return message;
}

class WriterTest : public ::testing::Test {
 protected:
  WriterTest() {
    settings_.conference = 5;
    settings_.message_directory = dir_.path().string() + "/";
    base_ = locate_message_base(resolver_, settings_);
  }

  fs::path file(std::string_view extension) const {
    return dir_ / ("SFMSG05." + std::string(extension));
  }
  std::uintmax_t size_of(std::string_view extension) const { return fs::file_size(file(extension)); }

  PostPlan plan(const OutgoingMessage& message) {
    return plan_post(message, settings_, base_, kNewYearsEve);
  }
  PostResult post(const OutgoingMessage& message) {
    return post_message(message, settings_, base_, kNewYearsEve);
  }

  // The 256-byte header of message k (counted from 1) as it stands in the .PTR file.
  Bytes header_of(std::size_t k) const {
    const Bytes ptr = read_file(file("PTR"));
    return Bytes(ptr.begin() + 256 * (k - 1), ptr.begin() + 256 * k);
  }

  TempDir dir_;
  RunSettings settings_;
  dosfs::PathResolver resolver_{nullptr};
  MessageBase base_;
};

TEST_F(WriterTest, FirstMessageIntoAnEmptyConference) {
  const OutgoingMessage message = message_of(3);
  ASSERT_TRUE(post(message).posted);

  EXPECT_EQ(size_of("IDX"), 16u);
  EXPECT_EQ(size_of("PTR"), 256u);
  ASSERT_EQ(size_of("DAT"), 128u * 4);

  const Bytes header = header_of(1);
  EXPECT_EQ(get_u16(header, 160), 0) << "first block";
  EXPECT_EQ(get_u16(header, 162), 3) << "block count, the zero block not counted";
  EXPECT_EQ(get_u32(header, 166), 1u) << "message number";
  EXPECT_EQ(header[0], 16);
  EXPECT_EQ(std::string(header.begin() + 1, header.begin() + 17), "12-31-1999 23:59");

  const Bytes idx = read_file(file("IDX"));
  EXPECT_EQ(get_u32(idx, 8), 1u);
  EXPECT_EQ(get_u32(idx, 12), 1u);

  const Bytes dat = read_file(file("DAT"));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::equal(message.blocks[i].begin(), message.blocks[i].end(),
                           dat.begin() + 128 * i))
        << "block " << i;
  }
  EXPECT_TRUE(std::all_of(dat.begin() + 128 * 3, dat.end(), [](auto b) { return b == 0; }))
      << "the closing zero block";
}

TEST_F(WriterTest, SecondMessageStartsAfterTheFirstOnesZeroBlock) {
  ASSERT_TRUE(post(message_of(3)).posted);
  ASSERT_TRUE(post(message_of(2)).posted);

  const Bytes header = header_of(2);
  EXPECT_EQ(get_u32(header, 166), 2u);
  EXPECT_EQ(get_u16(header, 160), 4);
  EXPECT_EQ(get_u16(header, 162), 2);
  const Bytes idx = read_file(file("IDX"));
  ASSERT_EQ(idx.size(), 32u);
  EXPECT_EQ(get_u32(idx, 16 + 8), 2u);
  EXPECT_EQ(size_of("DAT"), 128u * (4 + 3));
}

TEST_F(WriterTest, NumbersFromSizesRoundedDownAndAppendsAtTheEnd) {
  write_file(file("IDX"), Bytes(40, 0xEE));   // two and a half index records
  write_file(file("DAT"), Bytes(300, 0xEE));  // two and a bit blocks
  const OutgoingMessage message = message_of(1);

  const PostPlan planned = plan(message);
  EXPECT_EQ(planned.message_number, 3u);
  EXPECT_EQ(planned.first_block, 2);

  ASSERT_TRUE(apply_post(planned, message, base_).posted);
  EXPECT_EQ(size_of("IDX"), 40u + 16);
  const Bytes dat = read_file(file("DAT"));
  ASSERT_EQ(dat.size(), 300u + 128 * 2);
  EXPECT_TRUE(std::equal(message.blocks[0].begin(), message.blocks[0].end(), dat.begin() + 300));
}

TEST_F(WriterTest, ABaseOfMoreBlocksThanAHeaderCanPointPastIsFull) {
  write_file(file("DAT"), "");
  fs::resize_file(file("DAT"), 128u * 65535);
  EXPECT_FALSE(plan(message_of(1)).base_full);
  EXPECT_EQ(plan(message_of(1)).first_block, 65535);

  fs::resize_file(file("DAT"), 128u * 65536);
  EXPECT_TRUE(plan(message_of(1)).base_full);
  const PostResult result = post(message_of(1));
  EXPECT_FALSE(result.posted);
  EXPECT_EQ(result.failed_file, file("DAT").string());
  EXPECT_NE(result.reason.find("full"), std::string::npos) << result.reason;
  EXPECT_FALSE(fs::exists(file("PTR")));
  EXPECT_FALSE(fs::exists(file("IDX")));
  EXPECT_EQ(size_of("DAT"), 128u * 65536);
}

// One base file is a folder, so its append fails; every other file must end exactly as
// it was before the post, and one that the post created must be gone.
TEST_F(WriterTest, AFailedAppendPutsEveryFileBack) {
  struct Case {
    const char* name;
    const char* folder;  // the extension whose file is a folder
    bool ptr_existed, idx_existed, dat_existed;
  };
  const Case cases[] = {
      {"DAT is a folder, PTR and IDX held messages", "DAT", true, true, false},
      {"DAT is a folder, PTR and IDX created by this post", "DAT", false, false, false},
      {"DAT is a folder, only IDX held messages", "DAT", false, true, false},
      {"IDX is a folder, DAT held blocks", "IDX", false, false, true},
      {"PTR is a folder", "PTR", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* extension : {"PTR", "IDX", "DAT"}) fs::remove_all(file(extension));
    const Bytes ptr_before(256, 0xA1), idx_before(16, 0xB2), dat_before(256, 0xC3);
    if (c.ptr_existed) write_file(file("PTR"), ptr_before);
    if (c.idx_existed) write_file(file("IDX"), idx_before);
    if (c.dat_existed) write_file(file("DAT"), dat_before);
    fs::create_directory(file(c.folder));

    const PostResult result = post(message_of(2));

    EXPECT_FALSE(result.posted);
    EXPECT_EQ(result.failed_file, file(c.folder).string());
    EXPECT_EQ(result.reason, std::strerror(EISDIR));
    EXPECT_EQ(result.damaged, "");
    EXPECT_TRUE(fs::is_directory(file(c.folder)));
    const auto expect_as_before = [&](std::string_view extension, bool existed,
                                      const Bytes& before) {
      if (extension == c.folder) return;
      SCOPED_TRACE(extension);
      if (existed) {
        EXPECT_EQ(read_file(file(extension)), before);
      } else {
        EXPECT_FALSE(fs::exists(file(extension)));
      }
    };
    expect_as_before("PTR", c.ptr_existed, ptr_before);
    expect_as_before("IDX", c.idx_existed, idx_before);
    expect_as_before("DAT", c.dat_existed, dat_before);
  }
}

// Lowers this process's file-size limit for the life of the object, so that a write
// past it comes back short and then fails with EFBIG instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit lower = old_limit_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  void (*old_handler_)(int);
  rlimit old_limit_{};
};

TEST_F(WriterTest, AWriteRefusedHalfwayThroughAnyBlockCutsEveryFileBack) {
  const Bytes ptr_before(256, 0xA1), idx_before(16, 0xB2), dat_before(512, 0xC3);
  // The .PTR and .IDX stay below every limit tried; the .DAT runs into it halfway
  // through block k of the message, the last being the zero block.
  for (std::size_t k = 0; k <= 3; ++k) {
    SCOPED_TRACE("refused in block " + std::to_string(k));
    write_file(file("PTR"), ptr_before);
    write_file(file("IDX"), idx_before);
    write_file(file("DAT"), dat_before);

    PostResult result;
    {
      const ScopedFileSizeLimit limit(dat_before.size() + 128 * k + 64);
      result = post(message_of(3));
    }

    EXPECT_FALSE(result.posted);
    EXPECT_EQ(result.failed_file, file("DAT").string());
    EXPECT_EQ(result.reason, std::strerror(EFBIG));
    EXPECT_EQ(result.damaged, "");
    EXPECT_EQ(read_file(file("PTR")), ptr_before);
    EXPECT_EQ(read_file(file("IDX")), idx_before);
    EXPECT_EQ(read_file(file("DAT")), dat_before);
  }
}

}  // namespace
}  // namespace veldrix::msgbase

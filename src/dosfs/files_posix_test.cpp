// Links planted where a queue file or the intent record is looked for: an open that
// refuses links never reaches what they lead to.
#include "dosfs/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dosfs/text_reader.h"
#include "test_support.h"

namespace veldrix::dosfs {
namespace {

namespace fs = std::filesystem;

TEST(RefusedLink, AQueueFileOrTheRecordIsNeverOpenedThroughALink) {
  const testing::TempDir folder;
  testing::write_file(folder / "secret", "a line only root may read\r\n");
  fs::create_directory(folder / "inner");
  fs::create_symlink(folder / "secret", folder / "to-file");
  fs::create_symlink(folder / "inner", folder / "to-folder");
  fs::create_symlink(folder / "none", folder / "to-nothing");
  for (const char* link : {"to-file", "to-folder", "to-nothing"}) {
    SCOPED_TRACE(link);
    const std::string path = (folder / link).string();
    InputFile queued;
    EXPECT_EQ(queued.open(path, Links::refuse), kNotRegularFile);
    EXPECT_FALSE(queued.is_open());
    DosTextReader message;
    EXPECT_EQ(message.open(path, Links::refuse), kNotRegularFile);
    EXPECT_EQ(message.get(), DosTextReader::kEnd);
    RecordFile record;
    EXPECT_EQ(record.open_existing(path), kNotRegularFile);
    bool created = true;
    EXPECT_EQ(record.open_or_create(path, 0644, created), kNotRegularFile);
    EXPECT_FALSE(created);
    EXPECT_FALSE(record.is_open());
  }
  EXPECT_FALSE(fs::exists(folder / "none"));
  EXPECT_EQ(testing::read_text(folder / "secret"), "a line only root may read\r\n");
  EXPECT_EQ(error_text(kNotRegularFile), "not a regular file");

  // Refusing links is the caller's choice: the settings and the host's files follow them.
  InputFile settings;
  EXPECT_EQ(settings.open((folder / "to-file").string()), 0);
  InputFile regular;
  EXPECT_EQ(regular.open((folder / "secret").string(), Links::refuse), 0);
  EXPECT_EQ(regular.identity(), settings.identity());
}

}  // namespace
}  // namespace veldrix::dosfs

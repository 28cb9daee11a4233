// Links planted where a queue file or the intent record is looked for: an open that
// refuses links never reaches what they lead to. And the look again at a queue file
// once read, which tells another program's open for writing or its changes meanwhile.
#include "dosfs/files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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

// SIGIO ignored while the object lives, as a run ignores it: the kernel sends it to the
// lease's holder when a writer breaks the lease, and by default it ends the process.
class IgnoredSigio {
 public:
  IgnoredSigio() { ::sigaction(SIGIO, &kIgnore, &old_); }
  ~IgnoredSigio() { ::sigaction(SIGIO, &old_, nullptr); }
  IgnoredSigio(const IgnoredSigio&) = delete;
  IgnoredSigio& operator=(const IgnoredSigio&) = delete;

 private:
  static inline const struct sigaction kIgnore = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return ignore;
  }();
  struct sigaction old_ {};
};

TEST(LookAgain, TellsAWriterThatCameOrAChangeWhileTheFileWasRead) {
  const IgnoredSigio ignored;
  struct Case {
    const char* label;
    Writers writers;  // refuse: the open takes a read lease
    std::function<void(const std::string& path)> meanwhile;
    SinceOpen found;
  };
  const Case cases[] = {
      {"nothing, under a lease", Writers::refuse, [](const std::string&) {}, SinceOpen::unchanged},
      {"nothing, without a lease", Writers::allow, [](const std::string&) {}, SinceOpen::unchanged},
      // An open that does not wait for the lease still breaks it; one that waits would
      // write once the file is closed.
      {"an open for writing, under a lease", Writers::refuse,
       [](const std::string& path) {
         EXPECT_EQ(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
         EXPECT_EQ(errno, EWOULDBLOCK);
       },
       SinceOpen::opened_for_writing},
      {"an append, without a lease", Writers::allow,
       [](const std::string& path) { std::ofstream(path, std::ios::app) << "more\r\n"; },
       SinceOpen::changed},
      {"a cut, without a lease", Writers::allow,
       [](const std::string& path) { fs::resize_file(path, 3); }, SinceOpen::changed},
      {"a new time, without a lease", Writers::allow,
       [](const std::string& path) {
         fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
       },
       SinceOpen::changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const testing::TempDir folder;
    const std::string path = (folder / "SDMSG.1").string();
    testing::write_file(path, "Sysop\r\nline 2\r\n");
    DosTextReader file;
    ASSERT_EQ(file.open(path, Links::refuse, c.writers), 0);
    ASSERT_EQ(file.writers_unknown(), 0);
    c.meanwhile(path);
    while (file.get() != DosTextReader::kEnd) {
    }
    SinceOpen found = SinceOpen::unchanged;
    EXPECT_EQ(file.look_again(found), 0);
    EXPECT_EQ(found, c.found);
  }
}

}  // namespace
}  // namespace veldrix::dosfs

/*
 * Checks which file sizes count as a fault and how the refusal is worded. The first test runs a
 * table of sizes through base_shape_fault(), and the second passes faults on to shape_refusal()
 * and compares the text.
 */
#include "msgbase/base_shape.h"

#include <gtest/gtest.h>

#include <string>

namespace veldrix::msgbase {
namespace {

using Kind = ShapeFault::Kind;

constexpr FileSize kMissing{};
// An existing file, even at size 0, as distinct from kMissing.
FileSize of(std::uint64_t size) { return {true, size}; }

TEST(BaseShape, RefusesARaggedFileOrCountsThatDifferAndNothingElse) {
  struct Case {
    const char* label;
    BaseSizes sizes;
    Kind kind;
    std::size_t file;  // for ragged
  };
  // Most sizes are written as a record count times the record size, so the counts can be read off.
  // The bare numbers are mostly ragged: 300 leaves 44 over 256, 40 leaves 8 over 16, and 130
  // leaves 2 over 128. Where two files are ragged, the row fixes which one is named.
  const Case cases[] = {
      {"no base yet", {kMissing, kMissing, kMissing}, Kind::none, kPtr},
      {"empty files", {of(0), of(0), of(0)}, Kind::none, kPtr},
      {"three sound messages", {of(3 * 256), of(3 * 16), of(13 * 128)}, Kind::none, kPtr},
      {"blocks with no message", {of(0), of(0), of(5 * 128)}, Kind::none, kPtr},
      {"missing .IDX beside empty .PTR", {of(0), kMissing, of(128)}, Kind::none, kPtr},
      {"torn last header", {of(3 * 256 - 10), of(3 * 16), of(13 * 128)}, Kind::ragged, kPtr},
      {"torn index record", {of(3 * 256), of(40), of(13 * 128)}, Kind::ragged, kIdx},
      {"an index record's first byte only", {of(256), of(17), of(128)}, Kind::ragged, kIdx},
      {"torn block", {of(3 * 256), of(3 * 16), of(13 * 128 + 1)}, Kind::ragged, kDat},
      {"ragged .PTR named before ragged .IDX", {of(300), of(40), of(130)}, Kind::ragged, kPtr},
      {"ragged .IDX named before ragged .DAT", {of(256), of(20), of(130)}, Kind::ragged, kIdx},
      {"fewer index records", {of(7 * 256), of(4 * 16), of(40 * 128)}, Kind::counts_differ, kPtr},
      {"more index records", {of(2 * 256), of(3 * 16), of(8 * 128)}, Kind::counts_differ, kPtr},
      {".IDX missing beside headers", {of(256), kMissing, of(128)}, Kind::counts_differ, kPtr},
      {".PTR missing beside index records", {kMissing, of(16), of(128)}, Kind::counts_differ, kPtr},
  };
  for (const Case& c : cases) {
    const ShapeFault fault = base_shape_fault(c.sizes);
    EXPECT_EQ(fault.kind, c.kind) << c.label;
    EXPECT_EQ(static_cast<bool>(fault), c.kind != Kind::none) << c.label;
    // The file and size mean something only for a ragged fault, so kPtr in the other rows is a
    // filler that is not compared.
    if (c.kind == Kind::ragged) {
      EXPECT_EQ(fault.file, c.file) << c.label;
      const FileSize& file = c.sizes[c.file];
      EXPECT_EQ(fault.size, file.size) << c.label;
    }
    // The counts are checked for every row, ragged ones included: a .PTR of 300 bytes still gives
    // 300 / 256 = 1 header. The literal 256 and 16 keep this apart from the constants the code
    // itself uses.
    EXPECT_EQ(fault.headers, (c.sizes.ptr().exists ? c.sizes.ptr().size : 0) / 256) << c.label;
    EXPECT_EQ(fault.index_records, (c.sizes.idx().exists ? c.sizes.idx().size : 0) / 16) << c.label;
  }
}

TEST(BaseShape, TheRefusalNamesTheFileTheCountsAndTheWayOut) {
  MessageBase base;
  base.ptr.dos_path = "C:\\MSGS\\SFMSG05.PTR";
  base.idx.dos_path = "C:\\MSGS\\SFMSG05.IDX";
  // Only this file has a host path. The texts below expect that path for it, and the DOS path for
  // the two files without one.
  base.dat = {"C:\\MSGS\\SFMSG05.DAT", "/bbs/msgs/SFMSG05.DAT"};
  // 40 bytes are two index records and 8 bytes over, so the .IDX is at fault.
  const std::string ragged = shape_refusal(base_shape_fault({of(256), of(40), of(128)}), base, 5);
  EXPECT_EQ(ragged,
            "C:\\MSGS\\SFMSG05.IDX is 40 bytes, not a whole number of 16-byte index records; "
            "changed nothing, as the host would misread messages appended there: "
            "`veldrix-base repair 5` mends the base");
  const std::string counts =
      shape_refusal(base_shape_fault({of(7 * 256), of(4 * 16), of(128)}), base, -3);
  // A search from the end that may start only at 0 finds the text just when the line begins with
  // it.
  EXPECT_EQ(counts.rfind("the headers in C:\\MSGS\\SFMSG05.PTR (7) and the index records in "
                         "C:\\MSGS\\SFMSG05.IDX (4) differ in number; changed nothing",
                         0),
            0u)
      << counts;
  EXPECT_TRUE(counts.ends_with("`veldrix-base repair -3` mends the base")) << counts;
  // With no headers and no index records the counts agree, so the one byte past a whole block is
  // the only fault.
  const std::string block = shape_refusal(base_shape_fault({of(0), of(0), of(129)}), base, 5);
  EXPECT_NE(block.find("/bbs/msgs/SFMSG05.DAT is 129 bytes, not a whole number of 128-byte blocks"),
            std::string::npos) << block;
}

}  // namespace
}  // namespace veldrix::msgbase

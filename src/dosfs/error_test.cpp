// The conditions of our own are kinds apart: none of them is taken for another or for
// an errno, and each reads as its own text on every platform.
#include "dosfs/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace veldrix::dosfs {
namespace {

const Error kOwnConditions[] = {kNotRegularFile, kLineTooLong,     kOpenForWriting,
                                kUnknownOwner,   kUntrustedFolder, kOtherWriter};

TEST(Error, EachConditionOfOurOwnIsAKindApartWithATextOfItsOwn) {
  std::set<std::string> texts;
  for (const Error condition : kOwnConditions) {
    const std::string text = error_text(condition);
    SCOPED_TRACE(text);
    EXPECT_TRUE(condition);
    EXPECT_EQ(condition.system_error(), 0);
    EXPECT_TRUE(texts.insert(text).second) << "told apart from the others by its text";
    for (const Error other : kOwnConditions) {
      EXPECT_EQ(condition == other, condition.kind() == other.kind());
    }
    for (const int system : {EIO, ENOENT, EISDIR, EACCES}) {
      EXPECT_NE(condition, Error(system)) << system;
    }
  }
}

TEST(Error, AnErrnoPassesAsTheSystemsOwnFailure) {
  EXPECT_FALSE(Error(0));
  EXPECT_EQ(Error(0), Error());
  const Error missing = ENOENT;
  EXPECT_TRUE(missing);
  EXPECT_EQ(missing.kind(), Error::Kind::system);
  EXPECT_EQ(missing.system_error(), ENOENT);
  EXPECT_EQ(missing, ENOENT);
  EXPECT_NE(missing, EIO);
  EXPECT_EQ(error_text(missing), system_error_text(ENOENT));
}

}  // namespace
}  // namespace veldrix::dosfs

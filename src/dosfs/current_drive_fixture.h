// The fixture of the resolver tests that run in a chosen current folder: drive C: is
// the board's folder c/, the door's folder is c/DOORS/SD, and each case is resolved in
// `here` by a resolver made there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "dosfs/dos_path.h"
#include "scoped.h"
#include "test_support.h"

namespace veldrix::dosfs {

class CurrentDriveTest : public ::testing::Test {
 protected:
  CurrentDriveTest() {
    testing::write_file(dir_ / "c" / "BBS" / "SFNODE.DAT", "node");
    std::filesystem::create_directories(door());
  }

  std::filesystem::path door() const { return dir_ / "c" / "DOORS" / "SD"; }
  // A host path under c/, `relative` written with "/".
  std::string c(std::string_view relative = "") const {
    const std::filesystem::path folder = dir_ / "c";
    return relative.empty() ? folder.string()
                            : (folder / std::filesystem::path(relative).make_preferred()).string();
  }

  struct Case {
    std::string dos_path;
    std::string host_path;
  };
  // The resolver that resolved the cases, for what else it tells.
  PathResolver expect_resolved_in(const std::filesystem::path& here, std::initializer_list<Case> cases) {
    const testing::ScopedCurrentDirectory in(here);
    PathResolver resolver(nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.dos_path);
      EXPECT_EQ(resolver.resolve(c.dos_path), c.host_path);
    }
    return resolver;
  }

  testing::TempDir dir_;
  testing::ScopedEnv drive_c_{"VELDRIX_DRIVE_C", (dir_ / "c").string()};
  testing::ScopedEnv drive_d_{"VELDRIX_DRIVE_D", std::nullopt};
};

}  // namespace veldrix::dosfs

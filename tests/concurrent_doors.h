// The doors of the tests whose runs meet each other: each posts into conference 9
// through the SFNODE.DAT in a host folder, removing every message file it posts.
#pragma once

#include <filesystem>
#include <string>

#include "board.h"
#include "test_support.h"

namespace veldrix::testing {

constexpr int kConference = 9;

inline void write_door_settings(const std::filesystem::path& door, const std::filesystem::path& host) {
  write_settings(door, {.host = host.string(), .conference = std::to_string(kConference),
                        .delete_option = "Y"});
}

// A door with one message queued, whose base lies in a folder of its own beside it.
struct DoorAndBase {
  DoorAndBase() {
    std::filesystem::create_directory(messages());
    write_node(root / "host", messages().string());
    write_door_settings(door(), root / "host");
    write_message(door(), 1, {"Bob", "Waiting", "Hello\n"});
  }
  std::filesystem::path door() const { return root / "door"; }
  std::filesystem::path messages() const { return root / "msgs"; }

  TempDir root;
};

}  // namespace veldrix::testing

// veldrix-base's command line read into what its commands take: the command, its
// words, and the options, each refused where it goes with another command. --help and
// --version are answered here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/post.h"

namespace veldrix::base {

struct Invocation {
  std::string command;  // list, read, check, repair or post
  std::int16_t conference = 0;
  std::uint32_t number = 0;  // read: the message, counted from 1
  std::optional<std::string> directory;
  bool json = false;
  bool raw = false;
  bool dry_run = false;
  PostRequest post;  // post's, its fields as typed
};

// Fills `run` from the command line; an exit status when the program ends here: after
// the line of a usage error, or --help's or --version's answer. Every option is checked
// before --help or --version is answered; the command is not.
std::optional<int> parse_arguments(int argc, char** argv, Invocation& run);

}  // namespace veldrix::base

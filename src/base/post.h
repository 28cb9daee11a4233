// `veldrix-base post`: one notice from a script, posted into a conference's base the
// way a veldrix run posts its queue: the door folder's lock (in a door folder), the
// base's lock, the interrupted run's recovery first, the intent record and the one
// transaction of msgbase/transaction.h, with no queue file to remove. Its header
// carries the date stamp, the conference's flag and short name as a run's does, and
// it ends with the same exit statuses (common/posting.h). The text and the fields are
// read and checked (notice.h) before anything of the board is opened, so a usage error
// leaves everything as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/notice.h"

namespace veldrix::base {

struct PostRequest {
  std::int16_t conference = 0;
  std::string from;  // in UTF-8, or code page 437 with options.cp437
  std::string to;
  std::string subject;
  // The text's file, a host path; standard input when there is none or it is "-".
  std::optional<std::string> file;
  // The folder that holds SFNODE.DAT and SFMCONF.DAT, a host or a DOS path, in place
  // of the host directory that VELDRIX.CFG in the current folder names.
  std::optional<std::string> host;
  NoticeOptions options;
  // The closing blocks a run adds: block A, and block B when the settings' code line
  // asks for it (never with `host`: there are no settings).
  bool closing = false;
};

// Posts the notice and prints its number on standard output; the exit status.
int post_notice(const PostRequest& request);

}  // namespace veldrix::base

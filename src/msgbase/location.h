// Where a conference's message base lies: SFMSGnn.PTR, .IDX and .DAT in the message
// directory, and beside them veldrix's own intent record VXnn.JNL (see intent.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "common/message.h"
#include "dosfs/dos_path.h"

namespace veldrix::msgbase {

struct BaseFile {
  std::string dos_path;   // as the settings name it
  std::string host_path;  // empty when its drive is not mapped

  const std::string& shown() const { return host_path.empty() ? dos_path : host_path; }
};

struct MessageBase {
  BaseFile ptr;
  BaseFile idx;
  BaseFile dat;
  BaseFile intent;
  std::string folder;  // host path of the folder holding them, locked by each run
  // Host path of another conference's base file in that folder, whose permission bits
  // the files this run creates take; empty when there is none, or when the folder was
  // not listed since every file of the base was there.
  std::string mode_model;

  // .PTR, .IDX or .DAT by kind (base_files.h).
  const BaseFile& file(std::size_t kind) const;
};

// How long a run waits for another run that holds the same base.
inline constexpr std::chrono::seconds kBaseLockWait{30};

// "VX05.JNL" for conference 5: an 8.3 name for every conference from -32768 to 32767.
std::string intent_file_name(std::int16_t conference);

MessageBase locate_message_base(dosfs::PathResolver& resolver, const RunSettings& settings);

}  // namespace veldrix::msgbase

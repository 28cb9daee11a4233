// The texts of the conditions the programs find themselves, one for every platform.
#include "dosfs/error.h"

namespace veldrix::dosfs {

namespace {

// Null for Kind::system, and for a value that is no enumerator, sends error_text on to the errno's
// text.
const char* own_text(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::none: return "no error";
    case Error::Kind::system: break;
    case Error::Kind::not_regular_file: return "not a regular file";
    case Error::Kind::line_too_long: return "a line is longer than 64 KiB: not a text file";
    case Error::Kind::open_for_writing: return "another program has it open for writing";
    case Error::Kind::unknown_owner: return "its owner has no entry in the user database";
    case Error::Kind::untrusted_folder: return "others could change the folders on the way to it";
    case Error::Kind::other_writer: return "another writer's bytes follow";
  }
  return nullptr;
}

}  // namespace

// Our own texts come first because system_error() is 0 for every kind of our own: kOtherWriter,
// passed straight to system_error_text, would be looked up as errno 0 and lose its meaning.
std::string error_text(Error error) {
  if (const char* text = own_text(error.kind())) return text;
  return system_error_text(error.system_error());
}

}  // namespace veldrix::dosfs

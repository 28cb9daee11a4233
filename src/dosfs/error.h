// What went wrong with a file, as a value: a failure the system reported, with its
// errno, or one of the few conditions the programs find themselves, each a kind of its
// own. An errno converts to an Error as it is, so that a call that can only fail as the
// system says may go on returning its int; a call that can also find one of our own
// conditions returns an Error, which never turns back into an int.
#pragma once

#include <cstdint>
#include <string>

namespace veldrix::dosfs {

class Error {
 public:
  enum class Kind : std::uint8_t {
    none,
    system,             // the errno in system_error()
    not_regular_file,   // something that exists but is neither a regular file nor a folder
    line_too_long,      // a text file with a line longer than DosTextReader reads
    open_for_writing,   // another program has the file open for writing (Writers::refuse)
    unknown_owner,      // a folder's owner has no entry in the user database
    untrusted_folder,   // a log where others could change what its path leads to
    other_writer,       // another writer's bytes follow ours: nothing of theirs is cut
  };

  constexpr Error() = default;
  // An errno value; 0 is no error.
  constexpr Error(int system_error) : value_(system_error) {}  // NOLINT: implicit, as errnos pass
  constexpr explicit Error(Kind kind)
      : value_(kind == Kind::none ? 0 : kOwnKinds + static_cast<std::int32_t>(kind)) {}

  constexpr Kind kind() const {
    if (value_ == 0) return Kind::none;
    return value_ > 0 ? Kind::system : static_cast<Kind>(value_ - kOwnKinds);
  }
  // The errno, for Kind::system; else 0.
  constexpr int system_error() const { return value_ > 0 ? value_ : 0; }
  constexpr explicit operator bool() const { return value_ != 0; }
  constexpr bool operator==(const Error&) const = default;

 private:
  // One word, which the DOS program's calls return in a register: an errno as it is
  // (errnos are positive), a kind of our own below all of them.
  static constexpr std::int32_t kOwnKinds = -0x7fff'ff00;
  std::int32_t value_ = 0;
};

inline constexpr Error kNotRegularFile{Error::Kind::not_regular_file};
inline constexpr Error kLineTooLong{Error::Kind::line_too_long};
inline constexpr Error kOpenForWriting{Error::Kind::open_for_writing};
inline constexpr Error kUnknownOwner{Error::Kind::unknown_owner};
inline constexpr Error kUntrustedFolder{Error::Kind::untrusted_folder};
inline constexpr Error kOtherWriter{Error::Kind::other_writer};

// The text of a line that reports `error`: the system's for an errno, else our own,
// the same on every platform.
std::string error_text(Error error);
// The system's text for an errno value (each platform's files-*.cpp).
std::string system_error_text(int error);

}  // namespace veldrix::dosfs

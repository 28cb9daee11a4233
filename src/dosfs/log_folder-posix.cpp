// Where the sysop's log may lie, on POSIX. Root opens the log (a watch before its runs
// become the folders' owners, a plain run before it does), so whoever could change a
// folder on the way to it could have root append to a file of their choosing: a
// folder swapped for a link to one of root's, a hard link in a shared folder. The way
// is walked from / as the system walks it, each link spliced in where it stands, and
// each folder looked at before anything in it is taken for what leads on: the folders
// that decide what the path names are then exactly the ones checked, and none of them
// can be changed by anyone but root and the run's own user, so the open that follows
// the check meets the same way. Only a folder like /tmp lets others add names: the
// entry below it must be root's (or the user's), which others cannot then move or
// remove, and a log directly in it is checked once open.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "common/formatted.h"
#include "dosfs/dos_path.h"
#include "dosfs/files.h"
#include "dosfs/native_file.h"

namespace veldrix::dosfs {

const char native::kLogLineEnd[] = "\n";
namespace {

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

// Root, and the user the run is: those that may own and write the way to the log.
bool trusted(uid_t user) { return user == 0 || user == ::geteuid(); }

// Whose a folder on the way to the log (or a log in a shared folder) may be.
std::string trusted_owners() {
  if (::geteuid() == 0) return "root's";
  return formatted("root's or the running user's (uid %u)", static_cast<unsigned>(::geteuid()));
}

// The rule, for the end of each refusal of a folder.
std::string rule() {
  return "each folder on the way to the log must be " + trusted_owners() + " and writable by " +
         (::geteuid() == 0 ? "root alone" : "no one else");
}

// Why the folder at `path` lets others change what it holds; empty when it does not.
// `shared` tells a sticky folder that others may add names to, whose entries are
// checked in their turn.
std::string doubt_about_folder(const std::string& path, const struct stat& info, bool& shared) {
  shared = false;
  if (!trusted(info.st_uid)) {
    return formatted("%s belongs to uid %u", path.c_str(), static_cast<unsigned>(info.st_uid));
  }
  const bool group_writes = (info.st_mode & S_IWGRP) != 0 && info.st_gid != 0;
  const bool others_write = (info.st_mode & S_IWOTH) != 0;
  if (!group_writes && !others_write) return {};
  if ((info.st_mode & S_ISVTX) != 0) {
    shared = true;
    return {};
  }
  if (group_writes) {
    return formatted("%s is writable by its group (gid %u)", path.c_str(),
                     static_cast<unsigned>(info.st_gid));
  }
  return formatted("%s is writable by others", path.c_str());
}

// The components of `path` in order, empty ones and "." left out.
std::deque<std::string> components_of(std::string_view path) {
  std::deque<std::string> components;
  while (!path.empty()) {
    const std::size_t end = path.find('/');
    const std::string_view component = path.substr(0, end);
    if (!component.empty() && component != ".") components.emplace_back(component);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return components;
}

std::string parent_of(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

std::string path_in(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The folder `at`, reached through folders already checked: refused as doubt_about_folder()
// says.
Error check_folder(const std::string& at, bool& shared, std::string& refusal) {
  struct stat info;
  if (::lstat(at.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  const std::string doubt = doubt_about_folder(at, info, shared);
  if (doubt.empty()) return 0;
  refusal = doubt + ": " + rule();
  return kUntrustedFolder;
}

}  // namespace

Error native::check_log_way(const std::string& path, bool& shared_folder, std::string& refusal) {
  shared_folder = false;
  std::string absolute;
  if (const int error = absolute_host_path(path, absolute)) return error;
  std::deque<std::string> way = components_of(absolute);
  if (way.empty()) return EISDIR;
  way.pop_back();  // the log's own name: its open refuses a link there
  std::string at = "/";
  bool shared = false;
  if (const Error error = check_folder(at, shared, refusal)) return error;
  int links = 0;
  while (!way.empty()) {
    const std::string name = way.front();
    way.pop_front();
    if (name == "..") {
      at = parent_of(at);
      if (const Error error = check_folder(at, shared, refusal)) return error;
      continue;
    }
    const std::string next = path_in(at, name);
    struct stat info;
    if (::lstat(next.c_str(), &info) != 0) return errno;
    if (shared && !trusted(info.st_uid)) {
      refusal = formatted("%s, in the shared folder %s, belongs to uid %u: %s", next.c_str(),
                          at.c_str(), static_cast<unsigned>(info.st_uid), rule().c_str());
      return kUntrustedFolder;
    }
    if (S_ISLNK(info.st_mode)) {
      // Followed from the folder that holds it, which nobody else may change.
      if (++links > kMostLinks) return ELOOP;
      char target[PATH_MAX];
      const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
      if (length < 0) return errno;
      if (length == static_cast<ssize_t>(sizeof target)) return ENAMETOOLONG;
      const std::string_view leads_to(target, static_cast<std::size_t>(length));
      const std::deque<std::string> spliced = components_of(leads_to);
      way.insert(way.begin(), spliced.begin(), spliced.end());
      if (leads_to.starts_with('/')) {
        at = "/";
        if (const Error error = check_folder(at, shared, refusal)) return error;
      }
      continue;
    }
    at = next;
    if (const Error error = check_folder(at, shared, refusal)) return error;
  }
  shared_folder = shared;
  return 0;
}

Error native::check_log_in_shared_folder(NativeFile file, const std::string& path,
                                         std::string& refusal) {
  struct stat info;
  if (::fstat(static_cast<int>(file), &info) != 0) return errno;
  const std::string log_rule =
      "a log in a shared folder must be " + trusted_owners() + " and have no other name";
  if (!trusted(info.st_uid)) {
    refusal = formatted("%s lies in a shared folder and belongs to uid %u: %s", path.c_str(),
                        static_cast<unsigned>(info.st_uid), log_rule.c_str());
    return kUntrustedFolder;
  }
  if (info.st_nlink != 1) {
    refusal = formatted("%s lies in a shared folder and has %ju names: %s", path.c_str(),
                        static_cast<std::uintmax_t>(info.st_nlink), log_rule.c_str());
    return kUntrustedFolder;
  }
  return 0;
}

}  // namespace veldrix::dosfs

#include "dosfs/root_safety.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "common/formatted.h"

namespace veldrix::dosfs {
namespace {

// As the kernel follows them, before it gives up with ELOOP.
constexpr int kMostLinks = 40;

std::string user_named(uid_t user) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  const unsigned long number = user;
  if (found == nullptr) return formatted("uid %lu", number);
  return formatted("%s (uid %lu)", found->pw_name, number);
}

std::string group_named(gid_t group) {
  std::vector<char> buffer(4096);
  struct group entry {};
  struct group* found = nullptr;
  while (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  const unsigned long number = group;
  if (found == nullptr) return formatted("gid %lu", number);
  return formatted("%s (gid %lu)", found->gr_name, number);
}

unsigned mode_of(const struct stat& info) { return static_cast<unsigned>(info.st_mode) & 07777u; }

bool written_by_others(const struct stat& info) {
  return (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0);
}

// A folder that others may write but where no one may rename or remove what is not
// theirs.
bool open_sticky(const struct stat& info) {
  return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && written_by_others(info);
}

// Why the entry at `path`, as lstat told of it, is not root's alone; a sticky folder
// passes as one on the way when `on_the_way`. A link's own mode means nothing.
std::optional<Distrust> not_roots_alone(const std::string& path, const struct stat& info,
                                        bool on_the_way) {
  if (info.st_uid != 0) {
    const char* chown = S_ISLNK(info.st_mode) ? "chown -h root " : "chown root ";
    return Distrust{path, "belongs to " + user_named(info.st_uid), chown + path};
  }
  if (S_ISLNK(info.st_mode) || (on_the_way && open_sticky(info))) return std::nullopt;
  if ((info.st_mode & S_IWOTH) != 0) {
    return Distrust{path, formatted("may be written by anyone (mode %04o)", mode_of(info)),
                    "chmod o-w " + path};
  }
  if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0) {
    return Distrust{path,
                    formatted("may be written by the group %s (mode %04o)",
                              group_named(info.st_gid).c_str(), mode_of(info)),
                    "chmod g-w " + path};
  }
  return std::nullopt;
}

std::deque<std::string> components_of(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path, start, end - start);
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? folder + name : folder + "/" + name;
}

std::string parent_of(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : folder.substr(0, slash);
}

Distrust cannot_look(const std::string& path, int error) {
  return {path, std::string("cannot be looked at: ") + std::strerror(error), ""};
}

// The walk down from /, each folder looked at before anything below it; `current` is
// always a folder reached through no link, so its parent is the folder above it.
class Walk {
 public:
  std::optional<Distrust> start(const std::string& path) {
    std::string absolute = path;
    if (!path.starts_with('/')) {
      char here[PATH_MAX];
      if (::getcwd(here, sizeof here) == nullptr) return cannot_look(".", errno);
      absolute = joined(here, path);
    }
    parts_ = components_of(absolute);
    return enter("/");
  }

  // Goes into the folder `folder`, already found to be one on the way.
  std::optional<Distrust> enter(const std::string& folder) {
    current_ = folder;
    if (::lstat(current_.c_str(), &info_) != 0) return cannot_look(current_, errno);
    return not_roots_alone(current_, info_, /*on_the_way=*/true);
  }

  std::optional<Distrust> follow(const std::string& link) {
    if (++links_ > kMostLinks) return Distrust{link, "leads through too many links", ""};
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
    if (length < 0) return cannot_look(link, errno);
    const std::string leads_to(target.data(), static_cast<std::size_t>(length));
    std::deque<std::string> more = components_of(leads_to);
    parts_.insert(parts_.begin(), more.begin(), more.end());
    return leads_to.starts_with('/') ? enter("/") : std::nullopt;
  }

  std::optional<Distrust> to_the_end(RootUse use) {
    while (!parts_.empty()) {
      const std::string part = parts_.front();
      parts_.pop_front();
      if (part == ".") continue;
      if (part == "..") {
        if (std::optional<Distrust> distrust = enter(parent_of(current_))) return distrust;
        continue;
      }
      const std::string next = joined(current_, part);
      const bool below_open_folder = open_sticky(info_);
      struct stat entry {};
      if (::lstat(next.c_str(), &entry) != 0) {
        if (errno != ENOENT) return cannot_look(next, errno);
        if (!below_open_folder) return std::nullopt;
        return Distrust{next, "is not there, in " + current_ + ", where anyone may create it",
                        "create it there as root"};
      }
      if (S_ISLNK(entry.st_mode)) {
        if (std::optional<Distrust> distrust = not_roots_alone(next, entry, true)) return distrust;
        if (std::optional<Distrust> distrust = follow(next)) return distrust;
        continue;
      }
      if (S_ISDIR(entry.st_mode)) {
        if (std::optional<Distrust> distrust = enter(next)) return distrust;
        continue;
      }
      // A file on the way to more fails as the open would; at the end, it is the one.
      // What a written file holds steers nothing: only who may replace it counts.
      if (!parts_.empty() || use == RootUse::folder) return std::nullopt;
      if (use == RootUse::read_file) return not_roots_alone(next, entry, false);
      if (below_open_folder && entry.st_uid != 0) return not_roots_alone(next, entry, true);
      return std::nullopt;
    }
    // Ended in a folder: one the run works in may not be written by others even when
    // sticky.
    if (use == RootUse::folder) return not_roots_alone(current_, info_, /*on_the_way=*/false);
    return std::nullopt;
  }

 private:
  std::deque<std::string> parts_;
  std::string current_;
  struct stat info_ {};
  int links_ = 0;
};

}  // namespace

bool is_root() { return ::geteuid() == 0; }

std::optional<Distrust> distrust_as_root(const std::string& path, RootUse use) {
  if (!is_root()) return std::nullopt;
  Walk walk;
  if (std::optional<Distrust> distrust = walk.start(path)) return distrust;
  return walk.to_the_end(use);
}

}  // namespace veldrix::dosfs

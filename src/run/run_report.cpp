#include "run/run_report.h"

#include <cstdio>
#include <string>

#include "common/formatted.h"
#include "config/host_lookup.h"
#include "config/settings.h"

namespace veldrix::run {
namespace {

const char* on_off(bool value) { return value ? "on" : "off"; }

// The names and paths shown come from the settings file and the board's files.
void report_path(const std::string& dos_path, const std::string& host_path) {
  std::fprintf(stderr, "veldrix: %s resolves to %s\n", on_one_line(dos_path).c_str(),
               host_path.empty() ? "nothing (its drive is not mapped)"
                                 : on_one_line(host_path).c_str());
}

}  // namespace

void report_settings(dosfs::PathResolver& resolver, const RunSettings& settings,
                     const msgbase::MessageBase& base) {
  std::fprintf(stderr, "veldrix: from-name \"%s\"\n", on_one_line(settings.from_name).c_str());
  std::fprintf(stderr, "veldrix: bonus %s\n", on_off(settings.bonus));
  std::fprintf(stderr, "veldrix: host directory \"%s\"\n",
               on_one_line(settings.host_directory).c_str());
  std::fprintf(stderr, "veldrix: message directory \"%s\"\n",
               on_one_line(settings.message_directory).c_str());
  if (settings.conference_flag) {
    std::fprintf(stderr, "veldrix: conference %d, flagged, short name \"%s\"\n",
                 settings.conference, on_one_line(settings.conference_short_name).c_str());
  } else {
    std::fprintf(stderr, "veldrix: conference %d, not flagged\n", settings.conference);
  }
  std::fprintf(stderr, "veldrix: delete after posting %s\n", on_off(settings.delete_after_reading));

  report_path(config::kSettingsFileName, resolver.resolve(config::kSettingsFileName));
  for (const char* host_file : {config::kNodeFileName, config::kConferenceFileName}) {
    const std::string dos_path = settings.host_directory + host_file;
    report_path(dos_path, resolver.resolve(dos_path));
  }
  for (const msgbase::BaseFile* file : {&base.ptr, &base.idx, &base.dat}) {
    report_path(file->dos_path, file->host_path);
  }
}

std::string describe_post(const std::string& message_file, const msgbase::PlannedMessage& planned,
                          const std::string& to_name, const std::string& subject) {
  return formatted("%s: message %u, first block %u, %zu blocks, to \"%s\", subject \"%s\"",
                   message_file.c_str(), static_cast<unsigned>(planned.number),
                   static_cast<unsigned>(planned.first_block), planned.block_count,
                   to_name.c_str(), subject.c_str());
}

std::string describe_cut(const std::string& message_file, std::size_t dropped) {
  return formatted("%s: text cut: %zu characters kept (%zu blocks), %s%zu dropped",
                   message_file.c_str(), kMaxTextBlocks * kBlockTextRoom, kMaxTextBlocks,
                   dropped > kMostDroppedCounted ? "more than " : "",
                   dropped > kMostDroppedCounted ? kMostDroppedCounted : dropped);
}

namespace {

// "SDMSG.3 to SDMSG.5, SDMSG.7 and SDMSG.9", or the first groups "and 6 more".
std::string waiting_names(const std::vector<int>& waiting) {
  std::vector<std::string> groups;
  std::size_t named = 0;
  for (std::size_t first = 0; first < waiting.size() && groups.size() < kWaitingGroupsNamed;) {
    std::size_t last = first;
    while (last + 1 < waiting.size() && waiting[last + 1] == waiting[last] + 1) ++last;
    groups.push_back(last == first ? formatted("SDMSG.%d", waiting[first])
                                   : formatted("SDMSG.%d to SDMSG.%d", waiting[first], waiting[last]));
    named = last + 1;
    first = last + 1;
  }
  if (named < waiting.size()) groups.push_back(formatted("%zu more", waiting.size() - named));
  std::string names = groups.front();
  for (std::size_t i = 1; i < groups.size(); ++i) {
    names += i + 1 == groups.size() ? " and " : ", ";
    names += groups[i];
  }
  return names;
}

}  // namespace

std::string describe_waiting(int missing, const std::vector<int>& waiting) {
  const char* them = waiting.size() == 1 ? "it" : "them";
  return formatted("%s %s behind the missing SDMSG.%d: a run posts %s once SDMSG.%d is there, "
                   "or rename %s to close the gap",
                   waiting_names(waiting).c_str(), waiting.size() == 1 ? "waits" : "wait",
                   missing, them, missing, them);
}

}  // namespace veldrix::run

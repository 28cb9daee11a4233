#include "run/run_report.h"

#include <cstdio>
#include <string>

#include "config/host_lookup.h"
#include "config/settings.h"

namespace veldrix::run {
namespace {

const char* on_off(bool value) { return value ? "on" : "off"; }

void report_path(const std::string& dos_path, const std::string& host_path) {
  std::fprintf(stderr, "veldrix: %s resolves to %s\n", dos_path.c_str(),
               host_path.empty() ? "nothing (its drive is not mapped)" : host_path.c_str());
}

}  // namespace

void report_settings(dosfs::PathResolver& resolver, const RunSettings& settings,
                     const msgbase::MessageBase& base) {
  std::fprintf(stderr, "veldrix: from-name \"%s\"\n", settings.from_name.c_str());
  std::fprintf(stderr, "veldrix: bonus %s\n", on_off(settings.bonus));
  std::fprintf(stderr, "veldrix: host directory \"%s\"\n", settings.host_directory.c_str());
  std::fprintf(stderr, "veldrix: message directory \"%s\"\n", settings.message_directory.c_str());
  if (settings.conference_flag) {
    std::fprintf(stderr, "veldrix: conference %d, flagged, short name \"%s\"\n",
                 settings.conference, settings.conference_short_name.c_str());
  } else {
    std::fprintf(stderr, "veldrix: conference %d, not flagged\n", settings.conference);
  }
  std::fprintf(stderr, "veldrix: delete after posting %s\n", on_off(settings.delete_after_reading));

  report_path(std::string(config::kSettingsFileName), resolver.resolve(config::kSettingsFileName));
  for (const std::string_view host_file : {config::kNodeFileName, config::kConferenceFileName}) {
    const std::string dos_path = settings.host_directory + std::string(host_file);
    report_path(dos_path, resolver.resolve(dos_path));
  }
  for (const msgbase::BaseFile* file : {&base.ptr, &base.idx, &base.dat}) {
    report_path(file->dos_path, file->host_path);
  }
}

std::string describe_post(std::string_view message_file, const msgbase::PlannedMessage& planned,
                          std::string_view to_name, std::string_view subject) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, ": message %u, first block %u, %zu blocks, to \"",
                static_cast<unsigned>(planned.number), static_cast<unsigned>(planned.first_block),
                planned.block_count);
  return std::string(message_file) + numbers + std::string(to_name) + "\", subject \"" +
         std::string(subject) + "\"";
}

std::string describe_cut(std::string_view message_file, std::size_t dropped) {
  const std::string how_many = dropped > kMostDroppedCounted
                                   ? "more than " + std::to_string(kMostDroppedCounted)
                                   : std::to_string(dropped);
  return std::string(message_file) + ": text cut: " +
         std::to_string(kMaxTextBlocks * kBlockTextRoom) + " characters kept (" +
         std::to_string(kMaxTextBlocks) + " blocks), " + how_many + " dropped";
}

namespace {

std::string queue_file(int n) { return "SDMSG." + std::to_string(n); }

// "SDMSG.3 to SDMSG.5, SDMSG.7 and SDMSG.9", or the first groups "and 6 more".
std::string waiting_names(const std::vector<int>& waiting) {
  std::vector<std::string> groups;
  std::size_t named = 0;
  for (std::size_t first = 0; first < waiting.size() && groups.size() < kWaitingGroupsNamed;) {
    std::size_t last = first;
    while (last + 1 < waiting.size() && waiting[last + 1] == waiting[last] + 1) ++last;
    groups.push_back(queue_file(waiting[first]) +
                     (last == first ? "" : " to " + queue_file(waiting[last])));
    named = last + 1;
    first = last + 1;
  }
  if (named < waiting.size()) groups.push_back(std::to_string(waiting.size() - named) + " more");
  std::string names = groups.front();
  for (std::size_t i = 1; i < groups.size(); ++i) {
    names += (i + 1 == groups.size() ? " and " : ", ") + groups[i];
  }
  return names;
}

}  // namespace

std::string describe_waiting(int missing, const std::vector<int>& waiting) {
  const bool one = waiting.size() == 1;
  const std::string gap = queue_file(missing);
  return waiting_names(waiting) + (one ? " waits" : " wait") + " behind the missing " + gap +
         ": a run posts " + (one ? "it" : "them") + " once " + gap + " is there, or rename " +
         (one ? "it" : "them") + " to close the gap";
}

}  // namespace veldrix::run

#include "msgbase/location.h"

#include <algorithm>
#include <cstdio>
#include <vector>
#include <utility>

#include "msgbase/base_files.h"
#include "msgbase/records.h"

namespace veldrix::msgbase {
namespace {

BaseFile locate(dosfs::PathResolver& resolver, const RunSettings& settings, std::string name) {
  std::string dos_path = settings.message_directory + name;
  std::string host_path = resolver.resolve(dos_path);
  return {std::move(dos_path), std::move(host_path)};
}

// The folder that holds the base files; empty when their drive is not mapped.
std::string folder_of(const BaseFile& file) {
  if (file.host_path.empty()) return {};
  return dosfs::host_folder_of(file.host_path);
}

constexpr BaseFile MessageBase::* kFiles[kBaseFiles] = {&MessageBase::ptr, &MessageBase::idx,
                                                         &MessageBase::dat};

}  // namespace

const BaseFile& MessageBase::file(std::size_t kind) const { return this->*kFiles[kind]; }

std::string intent_file_name(std::int16_t conference) {
  char name[16];
  std::snprintf(name, sizeof name, "VX%02d.JNL", static_cast<int>(conference));
  return name;
}

MessageBase locate_message_base(dosfs::PathResolver& resolver, const RunSettings& settings) {
  MessageBase base{locate(resolver, settings, base_file_name(settings.conference, "PTR")),
                   locate(resolver, settings, base_file_name(settings.conference, "IDX")),
                   locate(resolver, settings, base_file_name(settings.conference, "DAT")),
                   locate(resolver, settings, intent_file_name(settings.conference)),
                   {},
                   {}};
  base.folder = folder_of(base.ptr);
  // A file of the base that is missing had its folder listed to match its case: the
  // board's other bases are named there already, at no further look.
  if (!base.folder.empty() && resolver.has_listed(base.folder)) {
    // The first in byte order, so that the choice does not hang on the listing's order.
    const std::vector<std::string> others = resolver.regular_files_starting(base.folder, "SFMSG");
    const auto first = std::min_element(others.begin(), others.end());
    if (first != others.end()) base.mode_model = resolver.resolve(settings.message_directory + *first);
  }
  return base;
}

}  // namespace veldrix::msgbase

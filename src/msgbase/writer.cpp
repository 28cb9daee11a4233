/*
 * Posts one message to a base of three files, planning first and appending afterwards. The sizes
 * of the files give the message number and first block, from which the header and index record are
 * encoded. Applying the plan appends to the .PTR, the .IDX and then the .DAT, and an error on the
 * way puts the files back to the sizes in the plan. A plan holds just as long as nobody else
 * changes the base, so post_message keeps the folder locked from measuring to the last append; a
 * caller that plans and applies by itself has to see to that.
 */
#include "msgbase/writer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <utility>

#include "dosfs/lock.h"

namespace veldrix::msgbase {
namespace {

BaseFile locate(dosfs::PathResolver& resolver, const RunSettings& settings,
                std::string_view extension) {
  // Directory and name are joined as they are, with no separator put in between.
  std::string dos_path = settings.message_directory + base_file_name(settings.conference, extension);
  std::string host_path = resolver.resolve(dos_path);
  return {std::move(dos_path), std::move(host_path)};
}

HeaderRecord build_header(const OutgoingMessage& message, const RunSettings& settings,
                          std::uint32_t number, std::uint16_t first_block, const LocalTime& now) {
  HeaderFields fields;
  fields.date_time = date_stamp(now);
  fields.from_name = message.from_name;
  fields.to_name = message.to_name;
  fields.subject = message.subject;
  fields.flagged = settings.conference_flag;
  fields.short_name = settings.conference_short_name;
  fields.first_block = first_block;
  fields.block_count = static_cast<std::uint16_t>(message.block_count);
  fields.conference = settings.conference;
  fields.message_number = number;
  return encode_header(fields);
}

// Puts one file back as it was before the post; 0 or the errno of the failure. A file
// the post did not change is left alone, so that a failure to open it is not taken
// for damage.
int restore(const BaseFile& file, const dosfs::FileState& before) {
  const dosfs::FileState now = dosfs::file_state(file.host_path);
  if (now.exists == before.exists && now.size == before.size) return 0;
  if (before.regular) return dosfs::cut_back(file.host_path, before.size);
  if (before.exists) return 0;  // nothing was appended to what is not a regular file
  const int error = dosfs::remove_file(file.host_path);
  // The file was not there before the post, so finding it gone already is the state wanted.
  return error == ENOENT ? 0 : error;
}

// The folder that holds the base files; empty when their drive is not mapped.
std::string folder_of(const BaseFile& file) {
  if (file.host_path.empty()) return {};
  const std::string folder = std::filesystem::path(file.host_path).parent_path().string();
  // A bare file name has an empty parent path, which means the current directory. Returning it
  // empty would read as a drive that is not mapped.
  return folder.empty() ? "." : folder;
}

// Where the folder cannot be opened because it is not there, no post can write into
// it either, and the appends report why.
bool lock_base(dosfs::FolderLock& lock, const MessageBase& base, PostResult& result) {
  // Without a folder there is nothing to lock; the post goes on unlocked and fails at its first
  // append.
  if (base.folder.empty()) return true;
  const int error = lock.acquire(base.folder, kBaseLockWait);
  if (error == 0 || error == ENOENT || error == ENOTDIR) return true;
  result.failed_file = base.folder;
  result.reason = dosfs::lock_failure_text(error, kBaseLockWait);
  return false;
}

}  // namespace

MessageBase locate_message_base(dosfs::PathResolver& resolver, const RunSettings& settings) {
  MessageBase base{locate(resolver, settings, "PTR"), locate(resolver, settings, "IDX"),
                   locate(resolver, settings, "DAT"), {}};
  base.folder = folder_of(base.ptr);
  return base;
}

std::uint32_t next_message_number(const dosfs::FileState& idx) {
  // The division drops a torn record at the end: an index of two whole records and a part of a
  // third gives 3, and an empty one gives 1.
  return static_cast<std::uint32_t>(idx.size / kIndexSize + 1);
}

std::uint64_t first_free_block(const dosfs::FileState& dat) { return dat.size / kBlockSize; }

BaseState measure_base(const MessageBase& base) {
  return {dosfs::file_state(base.ptr.host_path), dosfs::file_state(base.idx.host_path),
          dosfs::file_state(base.dat.host_path)};
}

BaseState state_after_post(const BaseState& before, const OutgoingMessage& message) {
  const auto grown = [](const dosfs::FileState& file, std::uint64_t appended) {
    return dosfs::FileState{true, true, file.size + appended};
  };
  // Must match what apply_post appends. The + 1 is the zero block that closes the text, so a
  // message of two blocks adds three to the .DAT.
  return {grown(before.ptr, kHeaderSize), grown(before.idx, kIndexSize),
          grown(before.dat, kBlockSize * (message.block_count + 1))};
}

PostPlan plan_post(const OutgoingMessage& message, const RunSettings& settings,
                   const MessageBase& base, const LocalTime& now) {
  return plan_post(message, settings, measure_base(base), now);
}

PostPlan plan_post(const OutgoingMessage& message, const RunSettings& settings,
                   const BaseState& before, const LocalTime& now) {
  PostPlan plan;
  plan.before = before;
  const std::uint64_t first_block = first_free_block(before.dat);
  // Tested on the 64-bit value, before the narrowing below: block 65536 would become 0 and look
  // free. When base_full is set, first_block must not be used.
  plan.base_full = first_block > kMaxFirstBlock;
  plan.first_block = static_cast<std::uint16_t>(first_block);
  plan.message_number = next_message_number(before.idx);
  plan.header = build_header(message, settings, plan.message_number, plan.first_block, now);
  plan.index = encode_index(plan.header);
  return plan;
}

PostResult apply_post(const PostPlan& plan, const OutgoingMessage& message,
                      const MessageBase& base) {
  PostResult result;
  // Refused before the first append, so there is nothing to restore.
  if (plan.base_full) {
    result.failed_file = base.dat.shown();
    result.reason = kBaseFullReason;
    return result;
  }
  static constexpr TextBlock kZeroBlock{};
  int error = dosfs::append_record(base.ptr.host_path, plan.header);
  const BaseFile* failed = &base.ptr;
  if (error == 0) {
    error = dosfs::append_record(base.idx.host_path, plan.index);
    failed = &base.idx;
  }
  // Runs one step past the text for the zero block: with two blocks, i = 0 and 1 write text and i
  // = 2 writes zeros. The first error ends the loop, and an earlier error keeps it from starting.
  for (std::size_t i = 0; error == 0 && i <= message.block_count; ++i) {
    const TextBlock& block = i < message.block_count ? message.blocks[i] : kZeroBlock;
    error = dosfs::append_record(base.dat.host_path, block);
    failed = &base.dat;
  }
  if (error == 0) {
    result.posted = true;
    return result;
  }

  result.failed_file = failed->shown();
  result.reason = std::strerror(error);
  // Undone in the reverse order of the appends. A file that cannot be restored is listed in
  // damaged and the others are still tried.
  const std::pair<const BaseFile*, const dosfs::FileState*> files[] = {
      {&base.dat, &plan.before.dat}, {&base.idx, &plan.before.idx}, {&base.ptr, &plan.before.ptr}};
  for (const auto& [file, before] : files) {
    if (restore(*file, *before) != 0) {
      result.damaged += (result.damaged.empty() ? "" : ", ") + file->shown();
    }
  }
  return result;
}

PostResult post_message(const OutgoingMessage& message, const RunSettings& settings,
                        const MessageBase& base, const LocalTime& now, PostPlan* planned) {
  dosfs::FolderLock lock;
  PostResult refused;
  if (!lock_base(lock, base, refused)) return refused;
  const PostPlan plan = plan_post(message, settings, base, now);
  // Handed out before applying, so the caller has the plan even when the post fails. A refused
  // lock returns earlier and leaves it untouched.
  if (planned != nullptr) *planned = plan;
  return apply_post(plan, message, base);
}

}  // namespace veldrix::msgbase

#include "msgbase/plan.h"

#include <algorithm>
#include <utility>

#include "common/little_endian.h"

namespace veldrix::msgbase {
namespace {

HeaderRecord build_header(const OutgoingMessage& message, const RunSettings& settings,
                          const PlannedMessage& planned, const std::string& stamp) {
  HeaderFields fields;
  fields.date_time = stamp;
  fields.from_name = message.from_name;
  fields.to_name = message.to_name;
  fields.subject = message.subject;
  fields.flagged = settings.conference_flag;
  fields.short_name = settings.conference_short_name;
  fields.first_block = planned.first_block;
  fields.block_count = static_cast<std::uint16_t>(planned.block_count);
  fields.conference = settings.conference;
  fields.message_number = planned.number;
  return encode_header(fields);
}

void put(std::vector<std::uint8_t>& into, std::span<const std::uint8_t> record) {
  into.insert(into.end(), record.begin(), record.end());
}

std::uint32_t first_number(const BaseSizes& sizes) {
  return static_cast<std::uint32_t>(sizes.idx().size / kIndexSize + 1);
}

std::uint64_t first_block(const BaseSizes& sizes) { return sizes.dat().size / kBlockSize; }

}  // namespace

RunPlan::RunPlan(const BaseSizes& before)
    : before_(before), next_number_(first_number(before)), next_block_(first_block(before)) {}

RunPlan RunPlan::restored(Parts parts) {
  RunPlan plan(parts.before);
  plan.messages_ = std::move(parts.messages);
  plan.bytes_[kPtr] = std::move(parts.headers);
  plan.bytes_[kIdx] = std::move(parts.index_records);
  plan.bytes_[kDat] = std::move(parts.blocks);
  if (!plan.messages_.empty()) {
    plan.next_number_ = plan.messages_.back().number + 1;
    plan.next_block_ = plan.messages_.back().first_block + plan.messages_.back().block_count + 1;
  }
  return plan;
}

BaseSizes RunPlan::after() const {
  BaseSizes sizes;
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    const std::size_t appended = bytes_[i].size();
    sizes[i] = {before_[i].exists || appended > 0, before_[i].size + appended};
  }
  return sizes;
}

void RunPlan::reserve(std::size_t messages) {
  messages_.reserve(messages);
  bytes_[kPtr].reserve(messages * kHeaderSize);
  bytes_[kIdx].reserve(messages * kIndexSize);
  bytes_[kDat].reserve(messages * kMostBlockBytes);
}

std::size_t shrunk_file(const BaseSizes& before, const BaseSizes& now) {
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    if (before[i].exists && (!now[i].exists || now[i].size < before[i].size)) return i;
  }
  return kBaseFiles;
}

bool RunPlan::rebase(const BaseSizes& now) {
  // The shifts below are unsigned: a file smaller than before would wrap them.
  if (shrunk_file(before_, now) != kBaseFiles) return false;
  const std::uint32_t number_shift = first_number(now) - first_number(before_);
  const std::uint64_t block_shift = first_block(now) - first_block(before_);
  if (!messages_.empty() && messages_.back().first_block + block_shift > kMaxFirstBlock) {
    return false;
  }
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    PlannedMessage& planned = messages_[i];
    planned.number += number_shift;
    planned.first_block = static_cast<std::uint16_t>(planned.first_block + block_shift);
    const std::span<std::uint8_t> header = std::span(bytes_[kPtr]).subspan(i * kHeaderSize, kHeaderSize);
    put_u16(header, header::kFirstBlock, planned.first_block);
    put_u32(header, header::kMessageNumber, planned.number);
    const std::span<std::uint8_t> index = std::span(bytes_[kIdx]).subspan(i * kIndexSize, kIndexSize);
    put_u32(index, index::kMessageNumber, planned.number);
    put_u32(index, index::kMessageNumber2, planned.number);
  }
  before_ = now;
  next_number_ += number_shift;
  next_block_ += block_shift;
  return true;
}

bool RunPlan::add(const OutgoingMessage& message, const RunSettings& settings,
                  const LocalTime& now) {
  if (next_block_ > kMaxFirstBlock) return false;
  const PlannedMessage planned{next_number_, static_cast<std::uint16_t>(next_block_),
                               message.block_count};
  // A run's messages mostly share one minute: the stamp is formatted once for it.
  if (stamp_.empty() || now != stamped_) {
    stamp_ = date_stamp(now);
    stamped_ = now;
  }
  const HeaderRecord header = build_header(message, settings, planned, stamp_);
  put(bytes_[kPtr], header);
  put(bytes_[kIdx], encode_index(header));
  for (std::size_t i = 0; i < message.block_count; ++i) put(bytes_[kDat], message.blocks[i]);
  put(bytes_[kDat], TextBlock{});
  messages_.push_back(planned);
  ++next_number_;
  next_block_ += message.block_count + 1;
  return true;
}

}  // namespace veldrix::msgbase

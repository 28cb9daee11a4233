#include "msgbase/plan.h"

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

template <std::size_t N>
void put(std::vector<std::uint8_t>& into, const std::array<std::uint8_t, N>& record) {
  into.insert(into.end(), record.begin(), record.end());
}

}  // namespace

RunPlan::RunPlan(const BaseSizes& before)
    : before_(before),
      next_number_(static_cast<std::uint32_t>(before.idx.size / kIndexSize + 1)),
      next_block_(before.dat.size / kBlockSize) {}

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
  put(headers_, header);
  put(index_records_, encode_index(header));
  for (std::size_t i = 0; i < message.block_count; ++i) put(blocks_, message.blocks[i]);
  put(blocks_, TextBlock{});
  messages_.push_back(planned);
  ++next_number_;
  next_block_ += message.block_count + 1;
  return true;
}

}  // namespace veldrix::msgbase

#include "base/repair_plan.h"

#include <algorithm>
#include <utility>

#include "common/formatted.h"
#include "common/little_endian.h"
#include "msgbase/records.h"

namespace veldrix::base {
namespace {

using msgbase::kHeaderSize;
using msgbase::kIndexSize;
using HeaderBytes = std::span<const std::uint8_t, kHeaderSize>;
using ull = unsigned long long;

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

msgbase::IndexRecord index_of(HeaderBytes header) {
  msgbase::HeaderRecord record;
  std::copy(header.begin(), header.end(), record.begin());
  return msgbase::encode_index(record);
}

std::uint64_t blocks_end(HeaderBytes header) {
  return std::uint64_t{get_u16(header, msgbase::header::kFirstBlock)} +
         get_u16(header, msgbase::header::kBlockCount);
}

// "header 3" or "headers 3 to 5"
std::string records(const char* what, std::uint64_t first, std::uint64_t last) {
  if (first == last) return formatted("%s %llu", what, static_cast<ull>(first));
  return formatted("%ss %llu to %llu", what, static_cast<ull>(first), static_cast<ull>(last));
}

// Why `header` cannot be message `number` of a sound base, by the checker's rules, the
// previous message's blocks ending before block `previous_end` and .DAT holding
// `blocks` whole ones; empty when it can.
std::string misfit(HeaderBytes header, std::uint64_t number, std::uint64_t blocks,
                   std::uint64_t previous_end) {
  if (all_zero(header)) return "it is all zeros";
  for (const msgbase::header::CountedField& field : msgbase::header::kCountedFields) {
    if (header[field.offset] > field.room) {
      return formatted("its %.*s length byte %u is above its room of %zu",
                       static_cast<int>(field.name.size()), field.name.data(),
                       unsigned{header[field.offset]}, field.room);
    }
  }
  const msgbase::HeaderFields fields = msgbase::decode_header(header);
  if (fields.message_number != number) {
    return formatted("it is numbered %lu, not %llu", static_cast<unsigned long>(fields.message_number),
                     static_cast<ull>(number));
  }
  if (fields.to_name_2 != fields.to_name) return "its to_name_2 differs from its to_name";
  if (fields.first_block < previous_end) {
    return formatted("its first block %u lies within the previous message's blocks",
                     unsigned{fields.first_block});
  }
  const std::uint64_t end = blocks_end(header);
  if (fields.block_count > 0 && end > blocks) {
    return formatted("its blocks %u to %llu are past the end of the .DAT file, which holds %llu",
                     unsigned{fields.first_block}, static_cast<ull>(end - 1), static_cast<ull>(blocks));
  }
  return {};
}

class Planner {
 public:
  Planner(Bytes ptr, Bytes idx, Bytes dat)
      : ptr_(ptr), idx_(idx), dat_(dat),
        headers_(whole_records(ptr, kHeaderSize)),
        indexes_(whole_records(idx, kIndexSize)),
        blocks_(whole_records(dat, kBlockSize)) {}

  RepairPlan run() {
    cut_torn(BaseFileKind::ptr, ptr_.size() % kHeaderSize, "header");
    cut_torn(BaseFileKind::idx, idx_.size() % kIndexSize, "index record");
    cut_torn(BaseFileKind::dat, dat_.size() % kBlockSize, "block");
    keep_agreed();
    choose_messages();
    build();
    if (plan_.unsound.empty()) check_result();
    return std::move(plan_);
  }

 private:
  HeaderBytes header(std::uint64_t slot) const { return nth_record<kHeaderSize>(ptr_, slot); }

  // Whether index record k was made from the header at `slot`.
  bool indexed_by(std::uint64_t k, std::uint64_t slot) const {
    if (k == 0 || k > indexes_) return false;
    const auto record = nth_record<kIndexSize>(idx_, k);
    const msgbase::IndexRecord made = index_of(header(slot));
    return std::equal(record.begin(), record.end(), made.begin());
  }

  // A message that the repair must not drop: its header fits in .DAT, and the index
  // record at its number was made from it.
  bool whole(std::uint64_t slot) const {
    const std::uint32_t number = get_u32(header(slot), msgbase::header::kMessageNumber);
    return indexed_by(number, slot) && misfit(header(slot), number, blocks_, 0).empty();
  }

  void say(BaseFileKind file, const char* done, const char* would, const std::string& rest) {
    plan_.steps.push_back({file, done + rest, std::string("would ") + would + rest});
  }

  void cut_torn(BaseFileKind file, std::size_t bytes, const char* record) {
    if (bytes == 0) return;
    say(file, "cut", "cut", formatted(" the torn last %s (%zu byte%s)", record, bytes, bytes == 1 ? "" : "s"));
  }

  // The messages from the first on whose header and index record agree.
  void keep_agreed() {
    const std::uint64_t both = std::min(headers_, indexes_);
    while (agreed_ < both) {
      const std::uint64_t slot = agreed_ + 1;
      if (!indexed_by(slot, slot) || !misfit(header(slot), slot, blocks_, blocks_end_).empty()) break;
      blocks_end_ = blocks_end(header(slot));
      agreed_ = slot;
    }
  }

  // Message k for k from the first after the agreed ones: the header that index record
  // k was made from, else the next header in .PTR when it can be message k.
  void choose_messages() {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> by_number;  // number, slot
    for (std::uint64_t slot = agreed_ + 1; slot <= headers_; ++slot) {
      by_number.emplace_back(get_u32(header(slot), msgbase::header::kMessageNumber), slot);
    }
    std::sort(by_number.begin(), by_number.end());
    std::uint64_t next = agreed_ + 1;
    for (std::uint64_t k = agreed_ + 1;; ++k) {
      std::uint64_t found = 0;
      const std::pair<std::uint32_t, std::uint64_t> from{static_cast<std::uint32_t>(k), next};
      for (auto it = std::lower_bound(by_number.begin(), by_number.end(), from);
           it != by_number.end() && it->first == k && found == 0; ++it) {
        if (indexed_by(k, it->second) && misfit(header(it->second), k, blocks_, blocks_end_).empty()) {
          found = it->second;
        }
      }
      std::string why_not;
      if (found == 0 && next <= headers_) {
        why_not = misfit(header(next), k, blocks_, blocks_end_);
        if (why_not.empty()) found = next;
      }
      if (found == 0) {
        if (next <= headers_) drop(next, headers_, 0, why_not);
        return;
      }
      if (found > next) {
        drop(next, found - 1, k, {});
      }
      if (found != k) {
        say(BaseFileKind::ptr, "moved", "move",
            formatted(" the header of message %llu from record %llu to record %llu",
                      static_cast<ull>(k), static_cast<ull>(found), static_cast<ull>(k)));
      }
      chosen_.push_back(found);
      blocks_end_ = blocks_end(header(found));
      next = found + 1;
    }
  }

  // Headers `first` to `last` dropped, none of them a whole message: those before the
  // header of message `before` that .IDX names, or (`before` 0) the first for `why` and
  // the rest after it.
  void drop(std::uint64_t first, std::uint64_t last, std::uint64_t before, const std::string& why) {
    for (std::uint64_t slot = first; slot <= last && plan_.unsound.empty(); ++slot) {
      if (!whole(slot)) continue;
      plan_.unsound = formatted(
          "header %llu would be dropped, though it and index record %lu make a whole message",
          static_cast<ull>(slot),
          static_cast<unsigned long>(get_u32(header(slot), msgbase::header::kMessageNumber)));
    }
    if (before != 0) {
      say(BaseFileKind::ptr, "dropped", "drop",
          formatted(" %s, which no index record names, before the header of message %llu that "
                    ".IDX names", records("header", first, last).c_str(), static_cast<ull>(before)));
      return;
    }
    say(BaseFileKind::ptr, "dropped", "drop", " " + records("header", first, first) + ": " + why);
    if (first == last) return;
    say(BaseFileKind::ptr, "dropped", "drop",
        " " + records("header", first + 1, last) + (first + 1 == last ? ", which follows it" : ", which follow it"));
  }

  void build() {
    plan_.messages = agreed_ + chosen_.size();
    plan_.dat_size = blocks_ * kBlockSize;
    plan_.ptr.assign(ptr_.begin(), ptr_.begin() + static_cast<std::ptrdiff_t>(agreed_ * kHeaderSize));
    plan_.idx.assign(idx_.begin(), idx_.begin() + static_cast<std::ptrdiff_t>(agreed_ * kIndexSize));
    std::uint64_t rebuilt_from = 0;
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
      const std::uint64_t k = agreed_ + 1 + i;
      const HeaderBytes record = header(chosen_[i]);
      plan_.ptr.insert(plan_.ptr.end(), record.begin(), record.end());
      const msgbase::IndexRecord index = index_of(record);
      plan_.idx.insert(plan_.idx.end(), index.begin(), index.end());
      const bool rebuilt = !indexed_by(k, chosen_[i]);
      if (rebuilt && rebuilt_from == 0) rebuilt_from = k;
      if (!rebuilt && rebuilt_from != 0) say_rebuilt(rebuilt_from, k - 1);
      if (!rebuilt) rebuilt_from = 0;
    }
    if (rebuilt_from != 0) say_rebuilt(rebuilt_from, plan_.messages);
    if (indexes_ > plan_.messages) {
      say(BaseFileKind::idx, "cut", "cut",
          " " + records("index record", plan_.messages + 1, indexes_) + ", past the last message");
    }
  }

  void say_rebuilt(std::uint64_t first, std::uint64_t last) {
    say(BaseFileKind::idx, "rebuilt", "rebuild",
        " " + records("index record", first, last) + (first == last ? " from its header" : " from their headers"));
  }

  // What the checker finds in the base as the plan leaves it: nothing, or the plan is
  // not carried out.
  void check_result() {
    const std::vector<Problem> problems =
        check_base(plan_.ptr, plan_.idx, dat_.first(static_cast<std::size_t>(plan_.dat_size)));
    if (problems.empty()) return;
    const Problem& first = problems.front();
    const char* file = first.file == BaseFileKind::ptr ? ".PTR" : first.file == BaseFileKind::idx ? ".IDX" : ".DAT";
    plan_.unsound = formatted("%s, message %llu: %s", file, static_cast<ull>(first.message), first.what.c_str());
  }

  Bytes ptr_, idx_, dat_;
  std::uint64_t headers_, indexes_, blocks_;
  std::uint64_t agreed_ = 0;
  std::uint64_t blocks_end_ = 0;  // of the last message kept so far
  std::vector<std::uint64_t> chosen_;  // after the agreed ones: the slot of each next message
  RepairPlan plan_;
};

}  // namespace

RepairPlan plan_repair(Bytes ptr, Bytes idx, Bytes dat) { return Planner(ptr, idx, dat).run(); }

}  // namespace veldrix::base

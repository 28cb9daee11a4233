// The intent record file VXnn.JNL as a run keeps it (intent.h has its layout): read
// slot by slot, a new record written into the slot that does not hold the newest sound
// one, with the next sequence number, and a state changed in place in the newest slot.
// Each write is synced before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dosfs/files.h"
#include "msgbase/intent.h"
#include "msgbase/location.h"

namespace veldrix::msgbase {

// What read_intent() finds, from the open record file, read slot by slot, each only as
// far as it takes to tell what it holds: the bytes between the first slot's record and
// the second slot are never held (a DOS program's memory holds far less than the slots'
// span). `empty` says whether the file held nothing; EFBIG for a file longer than the
// two slots.
int read_intent_file(dosfs::RecordFile& file, IntentFile& found, bool& empty);

class IntentJournal {
 public:
  // The record file of `base`, in its folder.
  explicit IntentJournal(const MessageBase& base) : base_(base) {}

  // Reads the record file, opened for writing unless `for_writing` is false; where there
  // is none, `found` is left as it was.
  dosfs::Error read(bool for_writing, IntentFile& found);
  bool is_open() const { return file_.is_open(); }
  // Opens the record file, creating it with `mode` (its folder then synced) when there
  // is none.
  dosfs::Failure open_or_create(unsigned mode);
  // `record`, given the next sequence number, into the free slot of the open file: the
  // newest slot from then on.
  dosfs::Failure write(IntentRecord& record);
  // The newest slot's state; nothing where no record was read or written.
  dosfs::Failure write_state(IntentState state);
  // The file cut to nothing, which reads as clear; nothing where none is open.
  int clear();

 private:
  const MessageBase& base_;
  dosfs::RecordFile file_;
  bool sound_ = false;  // the newest slot is sound: its state may change in place
  std::size_t newest_slot_ = 0;
  std::size_t free_slot_ = 0;  // where the next record goes
  std::uint64_t next_sequence_ = 1;
};

}  // namespace veldrix::msgbase

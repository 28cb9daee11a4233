#include "power_cut.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

namespace veldrix::testing {
namespace {

using dosfs::FileOperation;
namespace fs = std::filesystem;

std::string folder_of(const std::string& path) {
  return fs::path(path).parent_path().generic_string();
}

FileOperation operation_named(const std::string& name) {
  for (const FileOperation operation :
       {FileOperation::open, FileOperation::read, FileOperation::size, FileOperation::write,
        FileOperation::sync, FileOperation::truncate, FileOperation::remove, FileOperation::lock}) {
    if (name == dosfs::operation_name(operation)) return operation;
  }
  throw std::runtime_error("the change journal names no operation " + name);
}

Bytes from_hex(const std::string& hex) {
  Bytes bytes;
  if (hex == "-") return bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// `path` relative to the first of `roots` that holds it; empty when none does.
std::string relative_to(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const fs::path& root : roots) {
    const fs::path relative = path.lexically_relative(root);
    if (!relative.empty() && relative != "." && *relative.begin() != "..") {
      return relative.generic_string();
    }
  }
  return {};
}

bool is_data(const JournaledChange& change) {
  return change.operation == FileOperation::write || change.operation == FileOperation::truncate;
}

// What a cut makes of one unsynced change: which of its sectors reached the disk (one
// for anything but a write), and for a write whether its file's new size did, ahead of
// the data, as on file systems that keep a size and allocation before the blocks.
struct Fate {
  std::vector<bool> sectors;
  bool size_kept = false;

  static Fate kept(std::size_t sectors) { return {std::vector<bool>(sectors, true), true}; }
  static Fate lost(std::size_t sectors) { return {std::vector<bool>(sectors, false), false}; }
  bool any() const {
    return size_kept || std::find(sectors.begin(), sectors.end(), true) != sectors.end();
  }
  bool whole() const { return size_kept && std::find(sectors.begin(), sectors.end(), false) == sectors.end(); }
  auto operator<=>(const Fate&) const = default;
};

// The sectors of the file that a write touches: a torn write keeps any of them.
std::size_t sectors_of(const JournaledChange& change) {
  if (change.operation != FileOperation::write || change.bytes.empty()) return 1;
  const std::uint64_t first = change.offset / kSectorSize;
  const std::uint64_t last = (change.offset + change.bytes.size() - 1) / kSectorSize;
  return static_cast<std::size_t>(last - first + 1);
}

// A write or cut back applied to `bytes` as `fate` says: each kept sector's part of the
// write is there; the file reaches past the last kept one only where its size was kept
// ahead of its data, the sectors in between reading as they were, or as zeros past the
// file's old end.
void apply_data(const JournaledChange& change, const Fate& fate, Bytes& bytes) {
  if (!fate.any()) return;
  if (change.operation == FileOperation::truncate) {
    bytes.resize(static_cast<std::size_t>(change.offset));
    return;
  }
  const std::uint64_t write_end = change.offset + change.bytes.size();
  const std::uint64_t first_sector = change.offset / kSectorSize;
  const auto sector_span = [&](std::size_t k) {
    const std::uint64_t begin = std::max(change.offset, (first_sector + k) * kSectorSize);
    const std::uint64_t end = std::min(write_end, (first_sector + k + 1) * kSectorSize);
    return std::pair{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
  };
  std::size_t end = 0;
  for (std::size_t k = 0; k < fate.sectors.size(); ++k) {
    if (fate.sectors[k]) end = sector_span(k).second;
  }
  if (fate.size_kept) end = static_cast<std::size_t>(write_end);
  if (bytes.size() < end) bytes.resize(end);
  for (std::size_t k = 0; k < fate.sectors.size(); ++k) {
    if (!fate.sectors[k]) continue;
    const auto [begin, stop] = sector_span(k);
    const auto from = change.bytes.begin() + static_cast<std::ptrdiff_t>(begin - change.offset);
    std::copy(from, from + static_cast<std::ptrdiff_t>(stop - begin),
              bytes.begin() + static_cast<std::ptrdiff_t>(begin));
  }
}

// One change that a cut may keep, lose or tear: a write or cut back since its file's
// last sync, or a created or removed name since its folder's last sync.
struct Unsynced {
  std::size_t change = 0;  // its place in the journal
  std::size_t sectors = 1;
};

// A file as the disk holds it, whatever names it has.
struct Inode {
  Bytes durable;
  bool original = false;  // in the snapshot
  bool written = false;   // by the run, synced or not
  std::vector<std::size_t> unsynced;
};

// The disk as the changes so far left it: what is durable, and what is not yet.
class DiskModel {
 public:
  DiskModel(const BoardSnapshot& before, const std::vector<JournaledChange>& changes)
      : changes_(changes), folders_(before.folders()) {
    for (const auto& [path, bytes] : before.files()) {
      durable_entries_[path] = live_entries_[path] = static_cast<int>(inodes_.size());
      inodes_.push_back({bytes, true, false, {}});
    }
  }

  void apply(std::size_t i) {
    const JournaledChange& change = changes_[i];
    switch (change.operation) {
      case FileOperation::open:
        live_entries_[change.path] = static_cast<int>(inodes_.size());
        unsynced_entries_.push_back({i, static_cast<int>(inodes_.size())});
        inodes_.emplace_back();
        break;
      case FileOperation::remove:
        live_entries_.erase(change.path);
        unsynced_entries_.push_back({i, -1});
        break;
      case FileOperation::write:
      case FileOperation::truncate:
        inode_at(change.path).unsynced.push_back(i);
        inode_at(change.path).written = true;
        break;
      case FileOperation::sync:
        if (folders_.count(change.path) != 0) {
          sync_folder(change.path);
        } else {
          Inode& inode = inode_at(change.path);
          for (const std::size_t c : inode.unsynced) {
            apply_data(changes_[c], Fate::kept(sectors_of(changes_[c])), inode.durable);
          }
          inode.unsynced.clear();
        }
        break;
      default:
        break;
    }
  }

  std::vector<Unsynced> unsynced() const {
    std::vector<Unsynced> items;
    for (const auto& [change, inode] : unsynced_entries_) items.push_back({change, 1});
    for (const Inode& inode : inodes_) {
      for (const std::size_t c : inode.unsynced) items.push_back({c, sectors_of(changes_[c])});
    }
    std::sort(items.begin(), items.end(),
              [](const Unsynced& a, const Unsynced& b) { return a.change < b.change; });
    return items;
  }

  // The disk with each of `items` as `fates` says.
  std::map<std::string, StateFile> state(const std::vector<Unsynced>& items,
                                         const std::vector<Fate>& fates) const {
    std::map<std::size_t, const Fate*> fate_of;
    for (std::size_t i = 0; i < items.size(); ++i) fate_of[items[i].change] = &fates[i];
    std::map<std::string, int> entries = durable_entries_;
    for (const auto& [change, inode] : unsynced_entries_) {
      if (fate_of.at(change)->any()) record_entry(changes_[change], inode, entries);
    }
    std::map<std::string, StateFile> files;
    for (const auto& [path, id] : entries) {
      const Inode& inode = inodes_[static_cast<std::size_t>(id)];
      StateFile& file = files[path];
      file.bytes = inode.durable;
      file.original = inode.original && !inode.written;
      for (const std::size_t c : inode.unsynced) apply_data(changes_[c], *fate_of.at(c), file.bytes);
    }
    return files;
  }

 private:
  static void record_entry(const JournaledChange& change, int inode,
                           std::map<std::string, int>& entries) {
    if (change.operation == FileOperation::open) {
      entries[change.path] = inode;
    } else {
      entries.erase(change.path);
    }
  }

  void sync_folder(const std::string& folder) {
    std::erase_if(unsynced_entries_, [&](const std::pair<std::size_t, int>& entry) {
      const JournaledChange& change = changes_[entry.first];
      if (folder_of(change.path) != folder) return false;
      record_entry(change, entry.second, durable_entries_);
      return true;
    });
  }

  Inode& inode_at(const std::string& path) {
    const auto found = live_entries_.find(path);
    if (found == live_entries_.end()) {
      throw std::runtime_error("the journal changes " + path + ", which is not there");
    }
    return inodes_[static_cast<std::size_t>(found->second)];
  }

  const std::vector<JournaledChange>& changes_;
  std::set<std::string> folders_;
  std::vector<Inode> inodes_;
  std::map<std::string, int> durable_entries_;
  std::map<std::string, int> live_entries_;
  std::vector<std::pair<std::size_t, int>> unsynced_entries_;  // the change, the inode it names
};

constexpr const char* kSampled = "sampled";

struct Choice {
  std::vector<Fate> fates;  // per unsynced change, as DiskModel::state takes them
  std::string name;         // for the fixed ones
};

// What a fate did to a change that it did not keep whole; empty for one it kept.
std::string fate_text(const Fate& fate) {
  const std::size_t count = fate.sectors.size();
  const auto kept = static_cast<std::size_t>(std::count(fate.sectors.begin(), fate.sectors.end(), true));
  if (fate.whole()) return {};
  if (!fate.any()) return "lost";
  if (kept == count) return "kept without its size";  // a cut back's sole sector
  std::string text;
  if (std::equal(fate.sectors.begin(), fate.sectors.begin() + static_cast<std::ptrdiff_t>(kept),
                 std::vector<bool>(kept, true).begin()) && !fate.size_kept) {
    return "torn after " + std::to_string(kept) + " of " + std::to_string(count) + " sectors";
  }
  text = "sectors";
  for (std::size_t k = 0; k < count; ++k) {
    if (fate.sectors[k]) text += " " + std::to_string(k + 1);
  }
  if (kept == 0) text = "no sector";
  text += " of " + std::to_string(count) + " kept";
  if (fate.size_kept) text += ", with its size";
  return text;
}

// A fixed choice by its name; any other by what it loses or tears.
std::string described(const Choice& choice, const std::vector<Unsynced>& items,
                      const std::vector<JournaledChange>& changes) {
  if (!choice.name.empty() && choice.name != kSampled) return choice.name;
  std::string text = choice.name;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string fate = fate_text(choice.fates[i]);
    if (fate.empty()) continue;
    text += text.empty() ? "" : "; ";
    text += fate + ": " + changes[items[i].change].description();
  }
  return text.empty() ? "all unsynced changes kept" : text;
}

// Every unsynced change kept, except those that `lost` picks.
Choice kept_but(const std::vector<Unsynced>& items, const std::vector<JournaledChange>& changes,
                const std::string& name, bool (*lost)(const JournaledChange&)) {
  Choice choice{{}, name};
  for (const Unsynced& item : items) {
    choice.fates.push_back(lost(changes[item.change]) ? Fate::lost(item.sectors) : Fate::kept(item.sectors));
  }
  return choice;
}

// Every unsynced write with its size and none of its data; the rest kept.
Choice sizes_without_data(const std::vector<Unsynced>& items, const std::vector<JournaledChange>& changes) {
  Choice choice = kept_but(items, changes, "every unsynced write's size kept, none of its data",
                           [](const JournaledChange&) { return false; });
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (changes[items[i].change].operation == FileOperation::write) {
      choice.fates[i] = {std::vector<bool>(items[i].sectors, false), true};
    }
  }
  return choice;
}

// For each write alone: torn after each of its sectors, as a disk that writes in order
// leaves it; its size kept with one sector lost, at a few places; its size alone.
void add_single_change_fates(const Choice all_kept, const std::vector<Unsynced>& items,
                             const std::vector<JournaledChange>& changes, std::vector<Choice>& choices) {
  constexpr std::size_t kLostSectorsTried = 4;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t sectors = items[i].sectors;
    const bool write = changes[items[i].change].operation == FileOperation::write;
    const auto with = [&](Fate fate) {
      Choice choice = all_kept;
      choice.fates[i] = std::move(fate);
      choices.push_back(std::move(choice));
    };
    for (std::size_t kept = 0; kept < sectors; ++kept) {
      Fate fate = Fate::lost(sectors);
      std::fill_n(fate.sectors.begin(), kept, true);
      with(std::move(fate));
    }
    if (!write) continue;
    with({std::vector<bool>(sectors, false), true});
    const std::size_t step = std::max<std::size_t>(1, sectors / kLostSectorsTried);
    for (std::size_t lost = 0; lost < sectors && sectors > 1; lost += step) {
      Fate fate = Fate::kept(sectors);
      fate.sectors[lost] = false;
      with(std::move(fate));
    }
  }
}

Fate sampled_fate(const Unsynced& item, bool write, std::mt19937& random) {
  const int kind = std::uniform_int_distribution<int>(0, 2)(random);  // lost, kept, torn
  if (kind == 0) return Fate::lost(item.sectors);
  if (kind == 1 || (!write && item.sectors == 1)) return Fate::kept(item.sectors);
  Fate fate = Fate::lost(item.sectors);
  for (std::size_t k = 0; k < item.sectors; ++k) {
    fate.sectors[k] = std::uniform_int_distribution<int>(0, 1)(random) == 1;
  }
  fate.size_kept = std::uniform_int_distribution<int>(0, 1)(random) == 1;
  return fate;
}

std::vector<Choice> choices_at(std::size_t cut, const std::vector<Unsynced>& items,
                               const std::vector<JournaledChange>& changes,
                               const CutBudget& budget) {
  std::vector<Choice> choices;
  choices.push_back(kept_but(items, changes, items.empty() ? "nothing unsynced" : "",
                             [](const JournaledChange&) { return false; }));
  if (items.empty()) return choices;
  choices.push_back(kept_but(items, changes, "all unsynced changes lost",
                             [](const JournaledChange&) { return true; }));
  choices.push_back(
      kept_but(items, changes, "every unsynced removal lost",
               [](const JournaledChange& c) { return c.operation == FileOperation::remove; }));
  choices.push_back(kept_but(items, changes, "all unsynced data lost", is_data));
  choices.push_back(kept_but(items, changes, "all unsynced entries lost",
                             [](const JournaledChange& c) { return !is_data(c); }));
  choices.push_back(sizes_without_data(items, changes));
  if (budget.single_changes) add_single_change_fates(choices.front(), items, changes, choices);
  std::seed_seq seed{budget.seed, static_cast<std::uint32_t>(cut)};
  std::mt19937 random(seed);
  for (int n = 0; n < budget.sampled_per_cut; ++n) {
    Choice choice{{}, kSampled};
    for (const Unsynced& item : items) {
      choice.fates.push_back(sampled_fate(item, changes[item.change].operation == FileOperation::write, random));
    }
    choices.push_back(std::move(choice));
  }
  return choices;
}

std::string cut_point(std::size_t cut, const std::vector<JournaledChange>& changes) {
  if (cut == 0) return "cut before the first of " + std::to_string(changes.size()) + " changes";
  return "cut after change " + std::to_string(cut) + " of " + std::to_string(changes.size()) +
         " (" + changes[cut - 1].description() + ")";
}

}  // namespace

std::string JournaledChange::description() const {
  std::string text = std::string(dosfs::operation_name(operation)) + " " + path;
  if (operation == FileOperation::write) {
    text += " at " + std::to_string(offset) + ", " + std::to_string(bytes.size()) + " bytes";
  }
  if (operation == FileOperation::truncate) text += " to " + std::to_string(offset);
  return text;
}

std::vector<JournaledChange> read_change_journal(const fs::path& journal, const fs::path& root) {
  const std::vector<fs::path> roots = {root, fs::weakly_canonical(root)};
  std::vector<JournaledChange> changes;
  std::ifstream in(journal, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // "OPERATION OFFSET HEX PATH"; the path may hold spaces.
    const std::size_t offset_at = line.find(' ');
    const std::size_t hex_at = line.find(' ', offset_at + 1);
    const std::size_t path_at = line.find(' ', hex_at + 1);
    if (path_at == std::string::npos) throw std::runtime_error("a torn change journal: " + line);
    JournaledChange change;
    change.operation = operation_named(line.substr(0, offset_at));
    change.offset = std::stoull(line.substr(offset_at + 1, hex_at - offset_at - 1));
    change.bytes = from_hex(line.substr(hex_at + 1, path_at - hex_at - 1));
    change.path = relative_to(line.substr(path_at + 1), roots);
    if (!change.path.empty()) changes.push_back(std::move(change));
  }
  return changes;
}

BoardSnapshot::BoardSnapshot(const fs::path& root, const std::vector<std::string>& identity_folders)
    : identity_folders_(identity_folders.begin(), identity_folders.end()) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) {
      folders_.insert(path);
      continue;
    }
    files_[path] = read_file(entry.path());
    if (keeps_identity(path)) {
      fs::create_directories(stashed(path).parent_path());
      fs::create_hard_link(entry.path(), stashed(path));
    }
  }
}

bool BoardSnapshot::keeps_identity(const std::string& path) const {
  return identity_folders_.count(folder_of(path)) != 0;
}

std::vector<DiskState> power_cut_states(const BoardSnapshot& before,
                                        const std::vector<JournaledChange>& changes,
                                        const CutBudget& budget) {
  DiskModel model(before, changes);
  std::vector<DiskState> states;
  std::map<std::map<std::string, StateFile>, std::size_t> seen;  // the files, the state
  for (std::size_t cut = 0;; ++cut) {
    const std::vector<Unsynced> items = model.unsynced();
    const std::vector<Choice> choices = choices_at(cut, items, changes, budget);
    for (const Choice& choice : choices) {
      std::map<std::string, StateFile> files = model.state(items, choice.fates);
      const auto [found, added] = seen.try_emplace(files, states.size());
      if (!added) {
        std::vector<std::size_t>& cuts = states[found->second].cuts;
        if (cuts.back() != cut) cuts.push_back(cut);
        continue;
      }
      std::string description = cut_point(cut, changes) + ": " + described(choice, items, changes);
      states.push_back({cut, {cut}, &choice == &choices.front(), std::move(description),
                        std::move(files)});
    }
    if (cut == changes.size()) break;
    model.apply(cut);
  }
  return states;
}

void materialise(const DiskState& state, const BoardSnapshot& before, const fs::path& root) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.push_back(entry.path());
  }
  for (const fs::path& file : files) fs::remove(file);
  for (const std::string& folder : before.folders()) fs::create_directories(root / folder);
  for (const auto& [path, file] : state.files) {
    if (file.original && before.keeps_identity(path)) {
      fs::create_hard_link(before.stashed(path), root / path);
    } else {
      write_file(root / path, file.bytes);
    }
  }
}

}  // namespace veldrix::testing

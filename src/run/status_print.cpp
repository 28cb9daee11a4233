// What `veldrix --status` says of a door folder: a few lines, each after a label in a
// column of its own, or one JSON object with the same facts.
#include <cstdint>
#include <string>
#include <vector>

#include "common/formatted.h"
#include "common/json_writer.h"
#include "msgbase/plan.h"
#include "run/flag.h"
#include "run/run_report.h"
#include "run/status_facts.h"

namespace veldrix::run {
namespace {

constexpr int kLabelWidth = 12;

// "65,535": thousands grouped as a person reads them.
std::string grouped(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return formatted("%zu %s", count, count == 1 ? one : many);
}

class Lines {
 public:
  void add(const char* label, const std::string& text) {
    lines_ += formatted("  %-*s %s\n", kLabelWidth, label, on_one_line(text).c_str());
  }
  void add_if(const char* label, const std::string& text) {
    if (!text.empty()) add(label, text);
  }
  const std::string& text() const { return lines_; }

 private:
  std::string lines_;
};

std::string conference_text(const RunSettings& settings) {
  if (!settings.conference_flag) return formatted("%d, not flagged", settings.conference);
  return formatted("%d, flagged, short name \"%s\"", settings.conference,
                   settings.conference_short_name.c_str());
}

std::string queue_text(const FolderStatus& status) {
  const QueueFacts& queue = status.queue;
  if (!queue.looked) return "the folder cannot be listed";
  if (queue.files == 0) return "empty";
  const std::string files = queue.first == queue.last
                                ? formatted("SDMSG.%d", queue.first)
                                : formatted("SDMSG.%d to SDMSG.%d", queue.first, queue.last);
  std::string posts = queue.to_post == 0 ? std::string("none") : std::to_string(queue.to_post);
  return formatted("%s, %s; the next run posts %s", files.c_str(),
                   plural(queue.files, "file", "files").c_str(), posts.c_str());
}

void add_waiting(const QueueFacts& queue, Lines& lines) {
  std::vector<int> behind_gap;
  for (const WaitingFile& file : queue.waiting) {
    if (file.reason == WaitingFile::Reason::gap) {
      behind_gap.push_back(file.number);
    } else {
      lines.add("waiting", file.name + " " + file.why);
    }
  }
  if (!behind_gap.empty()) lines.add("waiting", describe_waiting(queue.missing, behind_gap));
  for (const std::string& note : queue.notes) lines.add("note", note);
}

// How the last run here ended, as the record of an interrupted one or the log tells;
// empty when neither can tell.
std::string last_run_text(const FolderStatus& status) {
  std::string logged = status.log_error;
  if (logged.empty() && !status.log_path.empty()) {
    logged = status.last_run.empty() ? "none in " + status.log_path : status.last_run;
  }
  if (!status.interrupted_here) return logged;
  return "interrupted, as the record below tells" + (logged.empty() ? "" : "; the log's last line: " + logged);
}

std::string room_text(const BaseRoom& room) {
  if (!room.exists) return "no base yet: the first run creates it";
  std::string text = formatted("%s, %s of %s blocks used", plural(room.messages, "message", "messages").c_str(),
                               grouped(room.blocks).c_str(), grouped(msgbase::kMaxFirstBlock).c_str());
  if (!room.shape_fault.empty()) return text + "; " + room.shape_fault;
  if (room.full) return text + "; full: runs fail, posting nothing, until the sysop makes room";
  return text + ", sound";
}

const char* reason_name(WaitingFile::Reason reason) {
  switch (reason) {
    case WaitingFile::Reason::gap: return "gap";
    case WaitingFile::Reason::open_for_writing: return "open_for_writing";
    case WaitingFile::Reason::unsettled: return "unsettled";
    case WaitingFile::Reason::newer_than_flag: return "newer_than_flag";
    case WaitingFile::Reason::posted_earlier: return "posted_earlier";
    case WaitingFile::Reason::unreadable: return "unreadable";
  }
  return "";
}

const char* kind_name(msgbase::InterruptedRun::Kind kind) {
  using Kind = msgbase::InterruptedRun::Kind;
  switch (kind) {
    case Kind::none: return "none";
    case Kind::nothing_changed: return "nothing_changed";
    case Kind::cut_back: return "cut_back";
    case Kind::posted_whole: return "posted_whole";
    case Kind::removals_left: return "removals_left";
    case Kind::removal_failed: return "removal_failed";
    case Kind::refused: return "refused";
    case Kind::damaged: return "damaged";
  }
  return "";
}

// A text field, or null where there is nothing to tell.
void text_or_null(JsonObject& object, const char* name, const std::string& value) {
  if (value.empty()) {
    object.null(name);
  } else {
    object.text(name, value);
  }
}

JsonObject queue_json(const QueueFacts& queue) {
  std::vector<JsonObject> waiting;
  for (const WaitingFile& file : queue.waiting) {
    waiting.push_back(JsonObject()
                          .text("file", file.name)
                          .number("number", file.number)
                          .text("reason", reason_name(file.reason))
                          .text("why", file.why));
  }
  return JsonObject()
      .boolean("listed", queue.looked)
      .number("files", static_cast<std::int64_t>(queue.files))
      .number("first", queue.first)
      .number("last", queue.last)
      .number("to_post", static_cast<std::int64_t>(queue.to_post))
      .number("missing", queue.missing)
      .boolean("all_wait", queue.all_wait)
      .objects("waiting", waiting)
      .texts("notes", queue.notes);
}

JsonObject base_json(const FolderStatus& status) {
  const BaseRoom& room = status.room;
  JsonObject base;
  base.text("ptr", status.base.ptr.shown())
      .text("idx", status.base.idx.shown())
      .text("dat", status.base.dat.shown())
      .text("intent_record", status.base.intent.shown())
      .boolean("exists", room.exists)
      .number("messages", static_cast<std::int64_t>(room.messages))
      .number("blocks", static_cast<std::int64_t>(room.blocks))
      .number("most_blocks", static_cast<std::int64_t>(msgbase::kMaxFirstBlock))
      .boolean("full", room.full);
  text_or_null(base, "shape_fault", room.shape_fault);
  return base;
}

JsonObject interrupted_json(const FolderStatus& status) {
  JsonObject record;
  record.boolean("looked", status.record_looked)
      .text("kind", kind_name(status.interrupted.kind))
      .boolean("this_folder", status.interrupted_here);
  text_or_null(record, "text", status.interrupted.text);
  text_or_null(record, "error", status.record_error);
  return record;
}

}  // namespace

std::string status_lines(const FolderStatus& status) {
  Lines lines;
  if (!status.busy.empty()) lines.add("busy", status.busy);
  if (!status.trouble.empty()) lines.add("trouble", status.trouble);
  if (status.settings_read) {
    lines.add("conference", conference_text(status.settings));
    lines.add("base", status.base.ptr.shown() + ", .IDX and .DAT");
    if (!status.refusal.empty()) lines.add("refused", status.refusal);
  }
  lines.add("flag", status.flag_there ? formatted("%s, written %s", status.flag_name.c_str(), status.flag_time.c_str())
                                      : formatted("no %s", kFlagFileName));
  if (status.settings_read) {
    lines.add("queue", queue_text(status));
    add_waiting(status.queue, lines);
  }
  lines.add_if("last run", last_run_text(status));
  if (!status.record_error.empty()) lines.add("interrupted", status.record_error);
  if (status.interrupted.kind != msgbase::InterruptedRun::Kind::none) {
    lines.add("interrupted", status.base.intent.shown() + ": " + status.interrupted.text);
  }
  if (status.settings_read && status.refusal.empty()) lines.add("room", room_text(status.room));
  return on_one_line(status.folder) + "\n" + lines.text();
}

std::string status_json(const FolderStatus& status) {
  JsonObject object;
  object.text("folder", status.folder);
  text_or_null(object, "trouble", status.trouble);
  text_or_null(object, "busy", status.busy);
  if (status.settings_read) {
    object.number("conference", status.settings.conference)
        .boolean("conference_flagged", status.settings.conference_flag)
        .text("short_name", status.settings.conference_short_name)
        .text("from_name", status.settings.from_name);
    text_or_null(object, "refused", status.refusal);
  }
  JsonObject flag;
  flag.boolean("there", status.flag_there);
  text_or_null(flag, "name", status.flag_name);
  text_or_null(flag, "modified", status.flag_time);
  object.object("flag", flag);
  if (status.settings_read) object.object("queue", queue_json(status.queue));
  text_or_null(object, "log", status.log_path);
  text_or_null(object, "last_run", status.last_run);
  text_or_null(object, "log_error", status.log_error);
  if (status.settings_read) {
    object.object("interrupted_run", interrupted_json(status));
    object.object("base", base_json(status));
  }
  object.boolean("needs_sysop", status.needs_sysop());
  return object.written();
}

}  // namespace veldrix::run

#include "msgbase/base_request.h"

#include <utility>

namespace veldrix::msgbase {
namespace {

// "VX" and the layout's number: a file of another kind or an older layout decodes to nothing.
constexpr std::uint32_t kRequestMark = 0x51525856;  // "VXRQ"
constexpr std::uint32_t kReplyMark = 0x50525856;    // "VXRP"

class Writer {
 public:
  // Sized once: a plan's request is most of what a DOS program's heap holds.
  explicit Writer(std::size_t size) { bytes_.reserve(size); }

  // Up to four bytes; 64 bits as two halves, which a real-mode program shifts cheaply.
  void number(std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void wide(std::uint64_t value) {
    number(static_cast<std::uint32_t>(value), 4);
    number(static_cast<std::uint32_t>(value >> 32), 4);
  }
  void span(std::span<const std::uint8_t> part) {
    number(static_cast<std::uint32_t>(part.size()), 4);
    bytes_.insert(bytes_.end(), part.begin(), part.end());
  }
  void text(const std::string& part) {
    number(static_cast<std::uint32_t>(part.size()), 4);
    bytes_.insert(bytes_.end(), part.begin(), part.end());
  }
  void sizes(const BaseSizes& sizes) {
    for (std::size_t i = 0; i < kBaseFiles; ++i) {
      number(sizes[i].exists, 1);
      wide(sizes[i].size);
    }
  }
  void identity(const dosfs::FileIdentity& identity) {
    wide(identity.device);
    wide(identity.inode);
    wide(identity.size);
    wide(static_cast<std::uint64_t>(identity.modified_seconds));
    number(identity.modified_nanoseconds, 4);
  }
  std::vector<std::uint8_t> bytes() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Each take fails, and every one after it, once the bytes run out.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint32_t number(int bytes) {
    if (!sound_ || bytes_.size() - at_ < static_cast<std::size_t>(bytes)) return fail();
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(bytes_[at_++]) << (8 * i);
    return value;
  }
  std::uint64_t wide() {
    const std::uint32_t low = number(4);
    return low | static_cast<std::uint64_t>(number(4)) << 32;
  }
  std::vector<std::uint8_t> span() {
    const std::span<const std::uint8_t> part = take(number(4));
    return {part.begin(), part.end()};
  }
  std::string text() {
    const std::span<const std::uint8_t> part = take(number(4));
    return {part.begin(), part.end()};
  }
  void sizes(BaseSizes& sizes) {
    for (std::size_t i = 0; i < kBaseFiles; ++i) {
      sizes[i].exists = number(1) != 0;
      sizes[i].size = wide();
    }
  }
  dosfs::FileIdentity identity() {
    dosfs::FileIdentity identity;
    identity.device = wide();
    identity.inode = wide();
    identity.size = wide();
    identity.modified_seconds = static_cast<std::int64_t>(wide());
    identity.modified_nanoseconds = number(4);
    return identity;
  }
  // A count of items each at least `least` bytes long, no more than the bytes left hold.
  std::size_t count(std::size_t least) {
    const std::uint32_t items = number(4);
    if (items > (bytes_.size() - at_) / least) return fail();
    return static_cast<std::size_t>(items);
  }
  bool finished() const { return sound_ && at_ == bytes_.size(); }

 private:
  std::uint32_t fail() {
    sound_ = false;
    return 0;
  }
  std::span<const std::uint8_t> take(std::uint32_t length) {
    if (!sound_ || bytes_.size() - at_ < length) {
      fail();
      return {};
    }
    const std::span<const std::uint8_t> part = bytes_.subspan(at_, static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    return part;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool sound_ = true;
};

void put_base(Writer& out, const MessageBase& base) {
  for (const BaseFile* file : {&base.ptr, &base.idx, &base.dat, &base.intent}) {
    out.text(file->dos_path);
    out.text(file->host_path);
  }
  out.text(base.folder);
  out.text(base.mode_model);
}

void take_base(Reader& in, MessageBase& base) {
  for (BaseFile* file : {&base.ptr, &base.idx, &base.dat, &base.intent}) {
    file->dos_path = in.text();
    file->host_path = in.text();
  }
  base.folder = in.text();
  base.mode_model = in.text();
}

constexpr std::size_t kMessageBytes = 4 + 2 + 4;
constexpr std::size_t kIdentityBytes = 8 * 4 + 4;
constexpr std::size_t kFileBytes = 2 + 4 + kIdentityBytes;

}  // namespace

std::vector<std::uint8_t> encode_step_request(Step step, bool dry_run, std::int16_t conference,
                                              const MessageBase& base,
                                              const RunPlan* plan,
                                              const std::vector<QueuedFile>& posted,
                                              const std::string& what) {
  std::size_t size = 64 + what.size();
  for (const BaseFile* file : {&base.ptr, &base.idx, &base.dat, &base.intent}) {
    size += 8 + file->dos_path.size() + file->host_path.size();
  }
  size += base.folder.size() + base.mode_model.size();
  if (plan != nullptr) {
    size += plan->messages().size() * kMessageBytes + plan->headers().size() +
            plan->index_records().size() + plan->blocks().size();
    for (const QueuedFile& file : posted) size += kFileBytes + file.name.size();
  }
  Writer out(size);
  out.number(kRequestMark, 4);
  out.number(static_cast<std::uint32_t>(step), 1);
  out.number(dry_run, 1);
  out.number(static_cast<std::uint16_t>(conference), 2);
  put_base(out, base);
  if (step != Step::commit) return out.bytes();
  out.sizes(plan->before());
  out.number(static_cast<std::uint32_t>(plan->messages().size()), 4);
  for (const PlannedMessage& message : plan->messages()) {
    out.number(message.number, 4);
    out.number(message.first_block, 2);
    out.number(static_cast<std::uint32_t>(message.block_count), 4);
  }
  out.span(plan->headers());
  out.span(plan->index_records());
  out.span(plan->blocks());
  out.number(static_cast<std::uint32_t>(posted.size()), 4);
  for (const QueuedFile& file : posted) {
    out.number(static_cast<std::uint32_t>(file.file_number), 2);
    out.text(file.name);
    out.identity(file.identity);
  }
  out.text(what);
  return out.bytes();
}

bool decode_step_request(std::span<const std::uint8_t> bytes, StepRequest& request) {
  Reader in(bytes);
  if (in.number(4) != kRequestMark) return false;
  const std::uint32_t step = in.number(1);
  if (step > static_cast<std::uint32_t>(Step::forget)) return false;
  request.step = static_cast<Step>(step);
  request.dry_run = in.number(1) != 0;
  request.conference = static_cast<std::int16_t>(in.number(2));
  take_base(in, request.base);
  if (request.step != Step::commit) return in.finished();
  in.sizes(request.plan.before);
  for (std::size_t count = in.count(kMessageBytes); count > 0; --count) {
    PlannedMessage message;
    message.number = in.number(4);
    message.first_block = static_cast<std::uint16_t>(in.number(2));
    message.block_count = in.number(4);
    request.plan.messages.push_back(message);
  }
  request.plan.headers = in.span();
  request.plan.index_records = in.span();
  request.plan.blocks = in.span();
  for (std::size_t count = in.count(kFileBytes); count > 0; --count) {
    QueuedFile file;
    file.file_number = static_cast<int>(in.number(2));
    file.name = in.text();
    file.identity = in.identity();
    request.posted.push_back(std::move(file));
  }
  request.what = in.text();
  return in.finished();
}

std::vector<std::uint8_t> encode_step_reply(const StepReply& reply) {
  std::size_t size = 64 + reply.shape_refusal.size() + reply.posted_earlier.size() * kIdentityBytes;
  for (const std::string& line : reply.outcome.lines) size += 4 + line.size();
  Writer out(size);
  out.number(kReplyMark, 4);
  out.number(static_cast<std::uint32_t>(reply.outcome.kind), 1);
  out.number(static_cast<std::uint32_t>(reply.outcome.lines.size()), 4);
  for (const std::string& line : reply.outcome.lines) out.text(line);
  out.sizes(reply.sizes);
  out.text(reply.shape_refusal);
  out.number(static_cast<std::uint32_t>(reply.posted_earlier.size()), 4);
  for (const dosfs::FileIdentity& identity : reply.posted_earlier) out.identity(identity);
  out.number(reply.removal_failed, 1);
  out.number(static_cast<std::uint32_t>(reply.stop_signal), 1);
  return out.bytes();
}

bool decode_step_reply(std::span<const std::uint8_t> bytes, StepReply& reply) {
  Reader in(bytes);
  if (in.number(4) != kReplyMark) return false;
  const std::uint32_t kind = in.number(1);
  if (kind > static_cast<std::uint32_t>(StepOutcome::Kind::stopped)) return false;
  reply.outcome.kind = static_cast<StepOutcome::Kind>(kind);
  for (std::size_t count = in.count(4); count > 0; --count) reply.outcome.lines.push_back(in.text());
  in.sizes(reply.sizes);
  reply.shape_refusal = in.text();
  for (std::size_t count = in.count(kIdentityBytes); count > 0; --count) {
    reply.posted_earlier.push_back(in.identity());
  }
  reply.removal_failed = in.number(1) != 0;
  reply.stop_signal = static_cast<int>(in.number(1));
  return in.finished();
}

dosfs::Error write_step_file(const std::string& name, std::span<const std::uint8_t> bytes) {
  dosfs::RecordFile file;
  bool created = false;
  if (const dosfs::Error error = file.open_or_create(name, 0644, created)) return error;
  return file.replace_all(bytes);
}

dosfs::Error read_step_file(const std::string& name, std::uint64_t limit, std::vector<std::uint8_t>& bytes) {
  dosfs::RecordFile file;
  if (const dosfs::Error error = file.open_existing(name, /*for_writing=*/false)) return error;
  return file.read_all(limit, bytes);
}

}  // namespace veldrix::msgbase

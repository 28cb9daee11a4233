/*
 * Sends step requests and step replies through their byte encodings and back, and checks that
 * nothing is lost on the way. Two helpers build the sample data, a plan of two messages and a base
 * whose paths differ, and a third compares bases path by path. Each test encodes a value, decodes
 * the bytes into a fresh object and compares the two. The last test feeds the decoders bytes they
 * must refuse.
 */
#include "msgbase/base_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace veldrix::msgbase {
namespace {

// Plans two messages onto a base that already holds some: 512 / 256 = 2 headers, 32 / 16 = 2 index
// records and 640 / 128 = 5 blocks. Starting from a base that is not empty makes the sizes before
// the run part of what a decoded plan must bring back.
RunPlan plan_of_two() {
  const BaseSizes before{{true, 512}, {true, 32}, {true, 640}};
  RunPlan plan(before);
  RunSettings settings;
  settings.conference = 5;
  settings.from_name = "Door Keeper";
  for (const char* subject : {"One", "Two"}) {
    OutgoingMessage message;
    message.to_name = "All";
    message.subject = subject;
    // The block's first byte is 3, the number of text bytes copied in after it.
    message.blocks[0][0] = 3;
    std::memcpy(message.blocks[0].data() + 1, "abc", 3);
    message.block_count = 1;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns a plan.
    EXPECT_TRUE(plan.add(message, settings, {2026, 12, 24, 9, 30}));
  }
  return plan;
}

MessageBase base_in_msgs() {
  MessageBase base;
  base.ptr = {"C:\\BBS\\MSGS\\SFMSG05.PTR", "C:\\BBS\\MSGS\\SFMSG05.PTR"};
  // The empty host path must come back empty, not filled in from the DOS path.
  base.idx = {"C:\\BBS\\MSGS\\SFMSG05.IDX", ""};
  // The two paths differ only in case, so swapping them or folding case on the way shows up.
  base.dat = {"C:\\BBS\\MSGS\\SFMSG05.DAT", "C:\\BBS\\MSGS\\sfmsg05.dat"};
  base.intent = {"C:\\BBS\\MSGS\\VX05.JNL", "C:\\BBS\\MSGS\\VX05.JNL"};
  base.folder = "C:\\BBS\\MSGS";
  base.mode_model = "C:\\BBS\\MSGS\\SFMSG01.PTR";
  return base;
}

// Goes through the four files by pointer to member and compares both paths of each, so that a file
// decoded into another's place fails here.
void expect_same_base(const MessageBase& read, const MessageBase& written) {
  for (const auto member : {&MessageBase::ptr, &MessageBase::idx,
                            &MessageBase::dat, &MessageBase::intent}) {
    EXPECT_EQ((read.*member).dos_path, (written.*member).dos_path);
    EXPECT_EQ((read.*member).host_path, (written.*member).host_path);
  }
  EXPECT_EQ(read.folder, written.folder);
  EXPECT_EQ(read.mode_model, written.mode_model);
}

TEST(BaseRequest, EachStepComesBackWithTheBaseItIsFor) {
  for (const Step step : {Step::begin, Step::forget}) {
    StepRequest request;
    // The conference is negative to show that its sign survives the bytes. The ASSERT ends the
    // test when decoding fails, as the checks after it would mean nothing.
    ASSERT_TRUE(decode_step_request(encode_step_request(step, true, -3, base_in_msgs()), request));
    EXPECT_EQ(request.step, step);
    EXPECT_TRUE(request.dry_run);
    EXPECT_EQ(request.conference, -3);
    expect_same_base(request.base, base_in_msgs());
  }
}

TEST(BaseRequest, ACommitRequestComesBackAsThePlanItWasMadeFrom) {
  const RunPlan plan = plan_of_two();
  // The second name is in lower case and must stay so, and the two identities differ, so mixing up
  // the entries would show.
  const std::vector<QueuedFile> posted{{1, "SDMSG.1", {3, 77, 210, 1766568600, 5}},
                                                {2, "sdmsg.2", {3, 78, 190, 1766568601, 0}}};
  StepRequest request;
  ASSERT_TRUE(decode_step_request(encode_step_request(Step::commit, false, 5, base_in_msgs(), &plan,
                                                      posted, "SDMSG.1 to SDMSG.2"),
                                  request));
  EXPECT_EQ(request.step, Step::commit);
  expect_same_base(request.base, base_in_msgs());
  // Only request.plan is moved from here, so request.posted and request.what can still be checked
  // below.
  const RunPlan restored = RunPlan::restored(std::move(request.plan));
  EXPECT_EQ(restored.before(), plan.before());
  ASSERT_EQ(restored.messages().size(), 2U);
  // The second message is the one compared, as its number and first block depend on the first
  // message as well as on the sizes before the run.
  EXPECT_EQ(restored.messages()[1].number, plan.messages()[1].number);
  EXPECT_EQ(restored.messages()[1].first_block, plan.messages()[1].first_block);
  EXPECT_EQ(restored.next_number(), plan.next_number());
  EXPECT_EQ(restored.next_block(), plan.next_block());
  // std::ranges::equal is false for ranges of different length too, so a missing or extra byte
  // fails as surely as a changed one.
  EXPECT_TRUE(std::ranges::equal(restored.headers(), plan.headers()));
  EXPECT_TRUE(std::ranges::equal(restored.index_records(), plan.index_records()));
  EXPECT_TRUE(std::ranges::equal(restored.blocks(), plan.blocks()));
  ASSERT_EQ(request.posted.size(), 2U);
  EXPECT_EQ(request.posted[1].name, "sdmsg.2");
  EXPECT_EQ(request.posted[1].identity, posted[1].identity);
  EXPECT_EQ(request.what, "SDMSG.1 to SDMSG.2");
}

TEST(BaseRequest, AStepReplyComesBackWhole) {
  StepReply reply;
  reply.outcome = {StepOutcome::Kind::failed, {"cannot lock the message base", "second"}};
  // The middle file does not exist, while the other two do: existence must travel for each file on
  // its own.
  reply.sizes = {{true, 256}, {false, 0}, {true, 128}};
  // The text says 300 bytes where the sizes above say 256. The reply is carried as it stands, and
  // its parts need not agree.
  reply.shape_refusal = "C:\\BBS\\MSGS\\SFMSG05.PTR is 300 bytes; changed nothing";
  // The fourth number is negative, so its sign must survive as well.
  reply.posted_earlier = {{1, 2, 3, -4, 5}};
  reply.removal_failed = true;
  reply.stop_signal = 2;
  StepReply read;
  ASSERT_TRUE(decode_step_reply(encode_step_reply(reply), read));
  EXPECT_EQ(read.outcome.kind, reply.outcome.kind);
  EXPECT_EQ(read.outcome.lines, reply.outcome.lines);
  EXPECT_EQ(read.sizes, reply.sizes);
  EXPECT_EQ(read.shape_refusal, reply.shape_refusal);
  EXPECT_EQ(read.posted_earlier, reply.posted_earlier);
  EXPECT_TRUE(read.removal_failed);
  EXPECT_EQ(read.stop_signal, 2);
}

// A file cut short at any byte, or one byte too long, or of the other kind, is no
// request and no reply: the step is not taken on half a plan.
TEST(BaseRequest, AFileCutShortOrOfAnotherKindDecodesToNothing) {
  const RunPlan plan = plan_of_two();
  const std::vector<std::uint8_t> request =
      encode_step_request(Step::commit, false, 5, base_in_msgs(), &plan, {}, "SDMSG.1");
  StepReply reply;
  reply.outcome.lines = {"a line"};
  const std::vector<std::uint8_t> replied = encode_step_reply(reply);
  // Tries every proper prefix, from no bytes up to one byte short of the whole. A fresh object
  // each turn keeps one attempt from colouring the next, and the length printed tells which cut
  // was accepted.
  for (std::size_t length = 0; length < request.size(); ++length) {
    StepRequest decoded;
    EXPECT_FALSE(decode_step_request(std::span(request).first(length), decoded)) << length;
  }
  for (std::size_t length = 0; length < replied.size(); ++length) {
    StepReply decoded;
    EXPECT_FALSE(decode_step_reply(std::span(replied).first(length), decoded)) << length;
  }
  std::vector<std::uint8_t> longer = request;
  // A zero is the byte most easily taken for harmless padding, yet it must be refused.
  longer.push_back(0);
  StepRequest decoded;
  EXPECT_FALSE(decode_step_request(longer, decoded));
  StepReply as_reply;
  // These bytes are a whole request, so the reply decoder has to refuse them for their kind and
  // not for being cut short.
  EXPECT_FALSE(decode_step_reply(request, as_reply));
}

}  // namespace
}  // namespace veldrix::msgbase

// veldrix-base check and list on any three base files (the input as base_input.h
// splits it). The check must name each problem at a place in its file, and find
// nothing only in a base that read and list can rely on; the list keeps one aligned
// row per header, and each JSON line is an object for its message.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base_check.h"
#include "base/print.h"
#include "base_input.h"
#include "fuzz_check.h"
#include "msgbase/records.h"
#include "printed_text.h"

namespace {

using namespace veldrix;
using base::BaseFileKind;
using msgbase::kHeaderSize;
using msgbase::kIndexSize;

base::Bytes file_of(const BaseInput& input, BaseFileKind kind) {
  return kind == BaseFileKind::ptr ? input.ptr : kind == BaseFileKind::idx ? input.idx : input.dat;
}

void check_problem_places(const BaseInput& input, const std::vector<base::Problem>& problems) {
  const std::uint64_t headers = base::whole_records(input.ptr, kHeaderSize);
  const std::uint64_t indexes = base::whole_records(input.idx, kIndexSize);
  FUZZ_CHECK(problems.size() <= base::kMaxProblems + 1);
  for (const base::Problem& problem : problems) {
    // Index records that are missing are named where the first of them belongs.
    const bool missing_index = problem.file == BaseFileKind::idx && indexes < headers &&
                               problem.offset == indexes * kIndexSize;
    FUZZ_CHECK(problem.offset < file_of(input, problem.file).size() || missing_index);
    FUZZ_CHECK(problem.message <= std::max(headers, indexes) + 1);
    FUZZ_CHECK(problem.message != 0 || problem.file == BaseFileKind::dat);
    FUZZ_CHECK(!problem.what.empty() && problem.what.find('\n') == std::string::npos);
  }
}

// What read and list take for granted in a base the check found sound.
void check_sound_base(const BaseInput& input) {
  FUZZ_CHECK(input.ptr.size() % kHeaderSize == 0 && input.idx.size() % kIndexSize == 0);
  FUZZ_CHECK(input.dat.size() % kBlockSize == 0 && input.idx.size() / kIndexSize ==
                                                       input.ptr.size() / kHeaderSize);
  std::uint64_t previous_end = 0;
  for (std::uint64_t k = 1; k <= base::whole_records(input.ptr, kHeaderSize); ++k) {
    const msgbase::HeaderFields header =
        msgbase::decode_header(base::nth_record<kHeaderSize>(input.ptr, k));
    FUZZ_CHECK(header.message_number == k);
    FUZZ_CHECK(header.first_block >= previous_end);
    FUZZ_CHECK(base::message_text(input.dat, header).complete);
    previous_end = std::uint64_t{header.first_block} + header.block_count;
    for (std::uint64_t block = header.first_block; block < previous_end; ++block) {
      FUZZ_CHECK(input.dat[block * kBlockSize] <= kBlockTextRoom);
    }
  }
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    FUZZ_CHECK(end != std::string_view::npos);  // every line ends
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::size_t characters_of(std::string_view line) {
  const std::optional<std::size_t> characters = utf8_characters(line);
  FUZZ_CHECK(characters.has_value());
  return *characters;
}

void check_table(const BaseInput& input) {
  const std::string table = printed([&](FILE* out) { base::print_table(out, input.ptr); });
  const std::vector<std::string_view> lines = lines_of(table);
  const std::uint64_t headers = base::whole_records(input.ptr, kHeaderSize);
  FUZZ_CHECK(lines.size() == headers + 1);
  // Every row reaches the end of the flag column where the titles do; the short name
  // alone may follow.
  constexpr std::string_view kLastTitle = "  SHORT NAME";
  FUZZ_CHECK(lines[0].ends_with(kLastTitle));
  const std::size_t flag_end = characters_of(lines[0]) - kLastTitle.size();
  for (std::uint64_t k = 1; k <= headers; ++k) {
    const std::size_t short_name =
        msgbase::decode_header(base::nth_record<kHeaderSize>(input.ptr, k)).short_name.size();
    FUZZ_CHECK(characters_of(lines[k]) == flag_end + (short_name == 0 ? 0 : 2 + short_name));
  }
}

void check_json_lines(const BaseInput& input) {
  const std::uint64_t headers = base::whole_records(input.ptr, kHeaderSize);
  if (base::whole_records(input.idx, kIndexSize) < headers) return;  // list refuses these
  const std::string json =
      printed([&](FILE* out) { base::print_json_lines(out, input.ptr, input.idx); });
  const std::vector<std::string_view> lines = lines_of(json);
  FUZZ_CHECK(lines.size() == headers);
  for (std::uint64_t k = 1; k <= headers; ++k) {
    const nlohmann::json message = nlohmann::json::parse(lines[k - 1], nullptr, false);
    FUZZ_CHECK(message.is_object());
    FUZZ_CHECK(message.value("number", std::uint64_t{0}) == k);
    FUZZ_CHECK(message.size() == 16);  // every header and index field
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const BaseInput input = split_base_input(data, size);
  const std::vector<base::Problem> problems = base::check_base(input.ptr, input.idx, input.dat);
  check_problem_places(input, problems);
  if (problems.empty()) check_sound_base(input);
  check_table(input);
  check_json_lines(input);
  return 0;
}

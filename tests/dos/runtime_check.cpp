// RTCHECK.EXE: the DOS runtime checked under DOSBox before the program relies on it.
// Each check prints its name when it fails; the ERRORLEVEL is the number of failures.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool passed, const char* what) {
  if (passed) return;
  std::printf("failed: %s\r\n", what);
  ++failures;
}

// Set by a constructor before main: the start-up code runs them.
struct Constructed {
  Constructed() : value(42) {}
  int value;
} constructed;

// Values the compiler cannot fold, so that the helpers are called.
volatile std::uint64_t big = 1'234'567'890'123'456'789ULL;
volatile std::uint64_t divisor = 1'000'003;
volatile std::int64_t negative = -987'654'321'987LL;
volatile int shift = 37;

void check_64_bit_arithmetic() {
  const std::uint64_t n = big;
  const std::uint64_t d = divisor;
  const std::uint64_t q = n / d;
  const std::uint64_t r = n % d;
  check(r < d && q * d + r == n, "unsigned 64-bit division");
  const std::uint64_t wide_divisor = d << 33;
  check(n / wide_divisor * wide_divisor + n % wide_divisor == n && n % wide_divisor < wide_divisor,
        "division by a divisor above 32 bits");
  const std::int64_t m = negative;
  check(m / 1000 == -987'654'321 && m % 1000 == -987, "signed 64-bit division");
  const int s = shift;
  check((n << s) >> s == (n & ((std::uint64_t{1} << (64 - s)) - 1)), "64-bit shifts by more than 32");
  const std::int64_t step = std::int64_t{1} << s;
  check((m >> s) * step <= m && m < ((m >> s) + 1) * step, "arithmetic right shift");
  check((n >> (s - 30)) == n / 128, "64-bit shift by less than 32");
}

void check_formatting() {
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d", 3, 7, 26, 9, 5);
  check(std::strcmp(text, "03-07-26 09:05") == 0, "snprintf %02d");
  std::snprintf(text, sizeof text, "SFMSG%02d.%.*s|%5s|%-4u|%x|%zu|%llu|%d", 5, 3, "PTRXYZ", "ab", 7u, 255u,
                std::size_t{12}, static_cast<unsigned long long>(big), -12);
  check(std::strcmp(text, "SFMSG05.PTR|   ab|7   |ff|12|1234567890123456789|-12") == 0, "snprintf conversions");
  check(std::snprintf(text, 4, "%s", "abcdef") == 6 && std::strcmp(text, "abc") == 0, "snprintf cut to fit");
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(big));
  check(std::string(digits, result.ptr) == "1234567890123456789", "to_chars of 64 bits");
  unsigned parsed = 0;
  const char* number = "65535x";
  std::from_chars(number, number + 6, parsed);
  check(parsed == 65535, "from_chars");
}

// A bump allocator runs out here: every growth frees the buffer before it, and the
// sum of all sizes is many times the heap.
void check_heap() {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t i = 0; i < 4000; ++i) numbers.push_back(i * 3);
    std::uint64_t sum = 0;
    for (const std::uint32_t value : numbers) sum += value;
    if (sum != std::uint64_t{3} * 3999 * 4000 / 2) return check(false, "a growing vector");
  }
  std::vector<std::unique_ptr<std::string>> strings;
  for (int i = 0; i < 300; ++i) strings.push_back(std::make_unique<std::string>(40 + i % 17, 'a' + i % 26));
  for (std::size_t i = 0; i < strings.size(); i += 2) strings[i].reset();
  strings.clear();
  std::vector<char> whole(20000, 'x');
  check(whole.back() == 'x', "one large block after many small ones freed");
}

void check_library() {
  check(constructed.value == 42, "a global constructor");
  std::function<int(int)> twice = [](int x) { return x * 2; };
  check(twice(21) == 42, "std::function");
  std::string text = "conference";
  text += " 5";
  check(text.size() == 12 && text.substr(11) == "5", "std::string");
}

}  // namespace

int main(int argc, char** argv) {
  check(argc == 3 && std::strcmp(argv[1], "ONE") == 0 && std::strcmp(argv[2], "/two") == 0,
        "the command line");
  check_64_bit_arithmetic();
  check_formatting();
  check_heap();
  check_library();
  if (failures == 0) std::printf("runtime checks passed\r\n");
  return failures;
}

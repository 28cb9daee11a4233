// The 64-bit division and shifts that the compiler calls on a 32-bit processor. The
// toolchain's own are built for protected mode, so the DOS program has these, made of
// 32-bit operations alone.
#include <cstdint>

#include "dosrt/dos_calls.h"

namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

u32 high(u64 value) { return static_cast<u32>(value >> 32); }
u32 low(u64 value) { return static_cast<u32>(value); }
u64 join(u32 high_half, u32 low_half) { return (static_cast<u64>(high_half) << 32) | low_half; }

u64 divide(u64 dividend, u64 divisor, u64& remainder) {
  if (divisor == 0) veldrix::dosrt::fail("veldrix: internal error: division by zero\r\n", 255);
  if (high(dividend) == 0 && high(divisor) == 0) {
    remainder = low(dividend) % low(divisor);
    return low(dividend) / low(divisor);
  }
  u64 quotient = 0;
  u64 rest = 0;
  for (int bit = 0; bit < 64; ++bit) {
    rest = (rest << 1) | (dividend >> 63);
    dividend <<= 1;
    quotient <<= 1;
    if (rest >= divisor) {
      rest -= divisor;
      quotient |= 1;
    }
  }
  remainder = rest;
  return quotient;
}

u64 magnitude(std::int64_t value) { return value < 0 ? u64{0} - static_cast<u64>(value) : static_cast<u64>(value); }

}  // namespace

extern "C" {

u64 __udivdi3(u64 dividend, u64 divisor) {
  u64 remainder;
  return divide(dividend, divisor, remainder);
}

u64 __umoddi3(u64 dividend, u64 divisor) {
  u64 remainder;
  divide(dividend, divisor, remainder);
  return remainder;
}

std::int64_t __divdi3(std::int64_t dividend, std::int64_t divisor) {
  u64 remainder;
  const u64 quotient = divide(magnitude(dividend), magnitude(divisor), remainder);
  return static_cast<std::int64_t>((dividend < 0) != (divisor < 0) ? u64{0} - quotient : quotient);
}

std::int64_t __moddi3(std::int64_t dividend, std::int64_t divisor) {
  u64 remainder;
  divide(magnitude(dividend), magnitude(divisor), remainder);
  return static_cast<std::int64_t>(dividend < 0 ? u64{0} - remainder : remainder);
}

u64 __ashldi3(u64 value, int count) {
  if ((count & 32) != 0) return join(low(value) << (count & 31), 0);
  if (count == 0) return value;
  return join((high(value) << count) | (low(value) >> (32 - count)), low(value) << count);
}

u64 __lshrdi3(u64 value, int count) {
  if ((count & 32) != 0) return join(0, high(value) >> (count & 31));
  if (count == 0) return value;
  return join(high(value) >> count, (low(value) >> count) | (high(value) << (32 - count)));
}

std::int64_t __ashrdi3(std::int64_t value, int count) {
  const u64 bits = static_cast<u64>(value);
  const u32 sign = value < 0 ? ~u32{0} : 0;
  if ((count & 32) != 0) {
    return static_cast<std::int64_t>(join(sign, static_cast<u32>(static_cast<std::int32_t>(high(bits)) >> (count & 31))));
  }
  if (count == 0) return value;
  return static_cast<std::int64_t>(join(static_cast<u32>(static_cast<std::int32_t>(high(bits)) >> count),
                                        (low(bits) >> count) | (high(bits) << (32 - count))));
}

}

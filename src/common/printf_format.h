// The format check on our own printf-like functions, for the one place where the
// compilers disagree on its name. mingw-w64's C++ headers select the C99 printf family
// (%zu, and %llu behind PRIu64), which GCC calls gnu_printf there; its plain printf
// means the Microsoft runtime's, which knows neither. clang knows printf only.
#pragma once

#if defined(__MINGW32__)
#define VELDRIX_PRINTF_ARCHETYPE gnu_printf
#else
#define VELDRIX_PRINTF_ARCHETYPE printf
#endif

// Marks a function whose argument `format_at` is a printf format for the values from
// argument `values_at` on (both counted from 1).
#define VELDRIX_PRINTF_FORMAT(format_at, values_at) \
  [[gnu::format(VELDRIX_PRINTF_ARCHETYPE, format_at, values_at)]]

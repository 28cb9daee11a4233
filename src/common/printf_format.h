// The format check on our own printf-like functions, for the one place where the
// compilers disagree on its name. mingw-w64's C++ headers select the C99 printf family
// (%zu, and %llu behind PRIu64), which GCC calls gnu_printf there; its plain printf
// means the Microsoft runtime's, which knows neither. clang knows printf only.
#pragma once

#if defined(__MINGW32__)
#define VELDRIX_PRINTF_FORMAT(format_at, values_at) [[gnu::format(gnu_printf, format_at, values_at)]]
#else
#define VELDRIX_PRINTF_FORMAT(format_at, values_at) [[gnu::format(printf, format_at, values_at)]]
#endif

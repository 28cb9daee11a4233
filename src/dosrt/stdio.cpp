// A small stdio for the one-line messages: standard output and error as DOS's handles
// 1 and 2, written as they are (no line-end translation, as on every platform), and
// the printf family for the conversions the program uses: d i u x X c s p %, with the
// flags - and 0, a width and a precision (also as *), and the sizes hh h l ll z j t.
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dosrt/dos_calls.h"

namespace veldrix::dosrt {
namespace {

// Where formatted text goes: a caller's buffer (cut to fit) or a file, in pieces.
struct Sink {
  char* buffer;
  std::size_t capacity;  // of buffer, the terminating zero counted
  std::size_t written = 0;
  std::FILE* file = nullptr;

  void put(char c);
  void flush();
};

int write_handle(int handle, const char* bytes, std::size_t count) {
  DosRegisters registers;
  registers.eax = 0x4000;
  registers.ebx = static_cast<std::uint32_t>(handle);
  registers.ecx = count;
  registers.edx = reinterpret_cast<std::uintptr_t>(bytes);
  const int error = call_dos(registers);
  if (error != 0) return error;
  return (registers.eax & 0xFFFF) == count ? 0 : ENOSPC;
}

void Sink::put(char c) {
  if (file != nullptr && written == capacity) flush();
  if (written + 1 < capacity || (file != nullptr && written < capacity)) buffer[written] = c;
  ++written;
}

void Sink::flush() {
  if (file == nullptr || written == 0) return;
  if (write_handle(file->_fileno, buffer, written) != 0) file->_flags |= 1;
  written = 0;
}

void put_text(Sink& sink, const char* text, std::size_t length, int width, bool left) {
  for (int pad = width - static_cast<int>(length); !left && pad > 0; --pad) sink.put(' ');
  for (std::size_t i = 0; i < length; ++i) sink.put(text[i]);
  for (int pad = width - static_cast<int>(length); left && pad > 0; --pad) sink.put(' ');
}

struct Conversion {
  bool left = false;
  bool zeros = false;
  int width = 0;
  int precision = -1;
  int size = 0;  // -2 hh, -1 h, 0 int, 1 long, 2 long long (also z, j, t as their widths)
};

void put_number(Sink& sink, std::uint64_t value, bool negative, unsigned base, bool capitals,
                const Conversion& conversion) {
  char digits[24];
  std::size_t count = 0;
  const char* alphabet = capitals ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[count++] = alphabet[value % base];
    value /= base;
  } while (value != 0);
  while (conversion.precision > 0 && count < static_cast<std::size_t>(conversion.precision)) digits[count++] = '0';
  const int length = static_cast<int>(count) + (negative ? 1 : 0);
  int pad = conversion.width - length;
  if (!conversion.left && !conversion.zeros) {
    for (; pad > 0; --pad) sink.put(' ');
  }
  if (negative) sink.put('-');
  if (!conversion.left && conversion.zeros) {
    for (; pad > 0; --pad) sink.put('0');
  }
  while (count != 0) sink.put(digits[--count]);
  for (; pad > 0; --pad) sink.put(' ');
}

std::uint64_t unsigned_argument(va_list& arguments, int size) {
  if (size >= 2) return va_arg(arguments, unsigned long long);
  if (size == 1) return va_arg(arguments, unsigned long);
  const unsigned value = va_arg(arguments, unsigned);
  if (size == -2) return static_cast<unsigned char>(value);
  if (size == -1) return static_cast<unsigned short>(value);
  return value;
}

std::int64_t signed_argument(va_list& arguments, int size) {
  if (size >= 2) return va_arg(arguments, long long);
  if (size == 1) return va_arg(arguments, long);
  const int value = va_arg(arguments, int);
  if (size == -2) return static_cast<signed char>(value);
  if (size == -1) return static_cast<short>(value);
  return value;
}

const char* read_size(const char* format, int& size) {
  for (;; ++format) {
    switch (*format) {
      case 'h': size = size == -1 ? -2 : -1; break;
      case 'l': size = size == 1 ? 2 : 1; break;
      case 'j':
      case 'q': size = 2; break;
      case 'z':
      case 't': size = 0; break;
      default: return format;
    }
  }
}

void format(Sink& sink, const char* format, va_list arguments) {
  while (*format != '\0') {
    if (*format != '%') {
      sink.put(*format++);
      continue;
    }
    ++format;
    Conversion conversion;
    for (;; ++format) {
      if (*format == '-') conversion.left = true;
      else if (*format == '0') conversion.zeros = true;
      else if (*format != ' ' && *format != '+' && *format != '#') break;
    }
    if (*format == '*') {
      conversion.width = va_arg(arguments, int);
      if (conversion.width < 0) conversion.left = true, conversion.width = -conversion.width;
      ++format;
    }
    while (*format >= '0' && *format <= '9') conversion.width = conversion.width * 10 + (*format++ - '0');
    if (*format == '.') {
      ++format;
      conversion.precision = 0;
      if (*format == '*') {
        conversion.precision = va_arg(arguments, int);
        ++format;
      }
      while (*format >= '0' && *format <= '9') conversion.precision = conversion.precision * 10 + (*format++ - '0');
    }
    format = read_size(format, conversion.size);
    const char kind = *format++;
    switch (kind) {
      case 'd':
      case 'i': {
        const std::int64_t value = signed_argument(arguments, conversion.size);
        put_number(sink, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value),
                   value < 0, 10, false, conversion);
        break;
      }
      case 'u': put_number(sink, unsigned_argument(arguments, conversion.size), false, 10, false, conversion); break;
      case 'x':
      case 'X':
        put_number(sink, unsigned_argument(arguments, conversion.size), false, 16, kind == 'X', conversion);
        break;
      case 'p': put_number(sink, reinterpret_cast<std::uintptr_t>(va_arg(arguments, void*)), false, 16, false, conversion); break;
      case 'c': {
        const char c = static_cast<char>(va_arg(arguments, int));
        put_text(sink, &c, 1, conversion.width, conversion.left);
        break;
      }
      case 's': {
        const char* text = va_arg(arguments, const char*);
        if (text == nullptr) text = "(null)";
        std::size_t length = 0;
        while (text[length] != '\0' && (conversion.precision < 0 || length < static_cast<std::size_t>(conversion.precision))) ++length;
        put_text(sink, text, length, conversion.width, conversion.left);
        break;
      }
      case '%': sink.put('%'); break;
      default: return;  // a conversion this printf does not know ends the text
    }
  }
}

FILE standard_output_file{};
FILE standard_error_file{};
int error_number = 0;

int print_to(std::FILE* file, const char* text, va_list arguments) {
  char buffer[128];
  Sink sink{buffer, sizeof buffer};
  sink.file = file;
  format(sink, text, arguments);
  sink.flush();
  return (file->_flags & 1) != 0 ? -1 : 0;
}

}  // namespace
}  // namespace veldrix::dosrt

extern "C" {

FILE* stdout = &veldrix::dosrt::standard_output_file;
FILE* stderr = &veldrix::dosrt::standard_error_file;

int* __errno_location() { return &veldrix::dosrt::error_number; }

int vsnprintf(char* buffer, std::size_t capacity, const char* text, va_list arguments) {
  veldrix::dosrt::Sink sink{buffer, capacity};
  veldrix::dosrt::format(sink, text, arguments);
  if (capacity != 0) buffer[sink.written < capacity ? sink.written : capacity - 1] = '\0';
  return static_cast<int>(sink.written);
}

int snprintf(char* buffer, std::size_t capacity, const char* text, ...) {
  va_list arguments;
  va_start(arguments, text);
  const int length = vsnprintf(buffer, capacity, text, arguments);
  va_end(arguments);
  return length;
}

int vfprintf(FILE* file, const char* text, va_list arguments) {
  return veldrix::dosrt::print_to(file, text, arguments);
}

int fprintf(FILE* file, const char* text, ...) {
  va_list arguments;
  va_start(arguments, text);
  const int result = veldrix::dosrt::print_to(file, text, arguments);
  va_end(arguments);
  return result;
}

int printf(const char* text, ...) {
  va_list arguments;
  va_start(arguments, text);
  const int result = veldrix::dosrt::print_to(stdout, text, arguments);
  va_end(arguments);
  return result;
}

int fputs(const char* text, FILE* file) {
  const int error = veldrix::dosrt::write_handle(file->_fileno, text, std::strlen(text));
  if (error != 0) {
    file->_flags |= 1;
    veldrix::dosrt::error_number = error;
    return -1;
  }
  return 0;
}

int puts(const char* text) { return fputs(text, stdout) < 0 || fputs("\n", stdout) < 0 ? -1 : 0; }
int fflush(FILE*) { return 0; }  // nothing is held back
int ferror(FILE* file) { return file->_flags & 1; }

}

// The handles DOS opens for every program.
namespace {
struct StandardHandles {
  StandardHandles() {
    veldrix::dosrt::standard_output_file._fileno = 1;
    veldrix::dosrt::standard_error_file._fileno = 2;
  }
} standard_handles;
}  // namespace

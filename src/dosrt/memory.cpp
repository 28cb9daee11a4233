// The C library's memory and string functions that the compiler and the C++ library's
// headers call. Built with -fno-builtin, so that no loop here is turned back into a
// call of the function it is in.
#include <cstddef>
#include <cstring>

extern "C" {

void* memcpy(void* to, const void* from, std::size_t count) noexcept {
  void* start = to;
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
  return start;
}

void* memmove(void* to, const void* from, std::size_t count) noexcept {
  if (to <= from || static_cast<const char*>(from) + count <= static_cast<char*>(to)) {
    return memcpy(to, from, count);
  }
  char* destination = static_cast<char*>(to) + count;
  const char* source = static_cast<const char*>(from) + count;
  while (count-- != 0) *--destination = *--source;
  return to;
}

void* memset(void* to, int value, std::size_t count) noexcept {
  void* start = to;
  asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
  return start;
}

int memcmp(const void* left, const void* right, std::size_t count) noexcept {
  const unsigned char* a = static_cast<const unsigned char*>(left);
  const unsigned char* b = static_cast<const unsigned char*>(right);
  for (; count != 0; --count, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

// The C++ headers declare memchr and strchr as overloads of their own; these are the C
// functions that the calls of the compiler's built-ins end in.
void* c_memchr(const void* where, int value, std::size_t count) asm("memchr");
char* c_strchr(const char* text, int value) asm("strchr");

void* c_memchr(const void* where, int value, std::size_t count) {
  const unsigned char* at = static_cast<const unsigned char*>(where);
  for (; count != 0; --count, ++at) {
    if (*at == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(at);
  }
  return nullptr;
}

std::size_t strlen(const char* text) noexcept {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

char* c_strchr(const char* text, int value) {
  for (;; ++text) {
    if (*text == static_cast<char>(value)) return const_cast<char*>(text);
    if (*text == '\0') return nullptr;
  }
}

int strcmp(const char* left, const char* right) noexcept {
  while (*left != '\0' && *left == *right) ++left, ++right;
  return static_cast<unsigned char>(*left) - static_cast<unsigned char>(*right);
}

}

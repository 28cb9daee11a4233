// The DOS program's start in C++, its heap and what the C++ library's headers call
// into when they cannot go on. The heap is the part of the data segment between the
// zeroed data and the stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dosrt/dos_calls.h"

extern "C" {
extern char __heap_start[], __heap_end[];
using Constructor = void (*)();
extern Constructor __init_array_start[], __init_array_end[];
void* __dso_handle = nullptr;
}

int main(int argc, char** argv);

namespace veldrix::dosrt {
namespace {

constexpr int kFailedStatus = 255;

// A block of the heap: its size (header counted) stands before what the caller gets;
// a free block keeps the next free one, by address, where the caller's bytes were.
struct Block {
  std::size_t size;
  Block* next;
};
constexpr std::size_t kHeader = sizeof(std::size_t);
constexpr std::size_t kSmallestBlock = sizeof(Block);

Block* free_blocks = nullptr;
char* heap_top = __heap_start;  // never handed out above this

Block* block_of(void* pointer) { return reinterpret_cast<Block*>(static_cast<char*>(pointer) - kHeader); }
char* end_of(Block* block) { return reinterpret_cast<char*>(block) + block->size; }
void* payload_of(Block* block) { return reinterpret_cast<char*>(block) + kHeader; }

void* allocate(std::size_t bytes) {
  if (bytes > 0xFFF0) return nullptr;
  std::size_t size = (bytes + kHeader + 3) & ~std::size_t{3};
  if (size < kSmallestBlock) size = kSmallestBlock;
  for (Block** link = &free_blocks; *link != nullptr; link = &(*link)->next) {
    Block* block = *link;
    if (block->size < size) continue;
    if (block->size - size >= 2 * kSmallestBlock) {
      Block* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + size);
      rest->size = block->size - size;
      rest->next = block->next;
      *link = rest;
      block->size = size;
    } else {
      *link = block->next;
    }
    return payload_of(block);
  }
  if (static_cast<std::size_t>(__heap_end - heap_top) < size) return nullptr;
  Block* block = reinterpret_cast<Block*>(heap_top);
  block->size = size;
  heap_top += size;
  return payload_of(block);
}

// Gives the last free block back to the heap's untouched top when it ends there, so
// that a large block can be had again after smaller ones were freed below the top.
void lower_top() {
  Block* before = nullptr;
  Block* last = free_blocks;
  if (last == nullptr) return;
  while (last->next != nullptr) {
    before = last;
    last = last->next;
  }
  if (end_of(last) != heap_top) return;
  heap_top = reinterpret_cast<char*>(last);
  if (before == nullptr) {
    free_blocks = nullptr;
  } else {
    before->next = nullptr;
  }
}

// Puts the block back in address order, merged with the free blocks beside it.
void release(void* pointer) {
  if (pointer == nullptr) return;
  Block* block = block_of(pointer);
  Block* before = nullptr;
  Block* after = free_blocks;
  while (after != nullptr && after < block) {
    before = after;
    after = after->next;
  }
  block->next = after;
  if (after != nullptr && end_of(block) == reinterpret_cast<char*>(after)) {
    block->size += after->size;
    block->next = after->next;
  }
  if (before == nullptr) {
    free_blocks = block;
  } else if (end_of(before) == reinterpret_cast<char*>(block)) {
    before->size += block->size;
    before->next = block->next;
  } else {
    before->next = block;
  }
  lower_top();
}

void* allocate_or_fail(std::size_t bytes) {
  void* pointer = allocate(bytes);
  if (pointer == nullptr) fail("veldrix: out of memory\r\n", kFailedStatus);
  return pointer;
}

// The command tail from the PSP, cut at blanks: DOS passes no quoting of its own.
int split_command_line(char* text, char** arguments, int most) {
  int count = 0;
  char* cursor = text;
  while (*cursor != '\0' && count < most) {
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    if (*cursor == '\0') break;
    arguments[count++] = cursor;
    while (*cursor != '\0' && *cursor != ' ' && *cursor != '\t') ++cursor;
    if (*cursor != '\0') *cursor++ = '\0';
  }
  return count;
}

}  // namespace

std::size_t heap_room() {
  std::size_t room = static_cast<std::size_t>(__heap_end - heap_top);
  for (const Block* block = free_blocks; block != nullptr; block = block->next) {
    if (block->size > room) room = block->size;
  }
  return room > kHeader ? room - kHeader : 0;
}

void fail(const char* text, int status) {
  DosRegisters registers;
  registers.eax = 0x4000;
  registers.ebx = 2;
  registers.ecx = std::strlen(text);
  registers.edx = reinterpret_cast<std::uintptr_t>(text);
  dos_int21(&registers);
  dos_exit(status);
}

}  // namespace veldrix::dosrt

extern "C" int dos_start() {
  for (Constructor* constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
    (*constructor)();
  }
  // At most 127 bytes after the length byte at 80h, ended by a carriage return.
  static char tail[129];
  std::uint8_t length = 0;
  dos_copy_from_far(&length, veldrix::dosrt::far_pointer(dos_psp_segment, 0x80), 1);
  if (length > 127) length = 127;
  dos_copy_from_far(tail, veldrix::dosrt::far_pointer(dos_psp_segment, 0x81), length);
  tail[length] = '\0';
  for (char* end = tail; *end != '\0'; ++end) {
    if (*end == '\r') *end = '\0';
  }
  constexpr int kMostArguments = 64;
  static char program[] = "veldrix";
  static char* arguments[kMostArguments + 2] = {program};
  const int count = veldrix::dosrt::split_command_line(tail, arguments + 1, kMostArguments);
  arguments[count + 1] = nullptr;
  return main(count + 1, arguments);
}

extern "C" {
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }  // DOS closes what is left
void __cxa_pure_virtual() { veldrix::dosrt::fail("veldrix: internal error\r\n", 255); }
void abort() { veldrix::dosrt::fail("veldrix: internal error\r\n", 255); }
void exit(int status) { dos_exit(status); }
void* malloc(std::size_t bytes) { return veldrix::dosrt::allocate(bytes); }
void free(void* pointer) { veldrix::dosrt::release(pointer); }
}

void* operator new(std::size_t bytes) { return veldrix::dosrt::allocate_or_fail(bytes); }
void* operator new[](std::size_t bytes) { return veldrix::dosrt::allocate_or_fail(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return veldrix::dosrt::allocate(bytes); }
void operator delete(void* pointer) noexcept { veldrix::dosrt::release(pointer); }
void operator delete[](void* pointer) noexcept { veldrix::dosrt::release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { veldrix::dosrt::release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { veldrix::dosrt::release(pointer); }

// What the library's headers call where they would throw: with exceptions off there is
// nothing to catch them, so the program ends with a line.
namespace std {
void __throw_length_error(const char*) { veldrix::dosrt::fail("veldrix: internal error: length\r\n", 255); }
void __throw_logic_error(const char*) { veldrix::dosrt::fail("veldrix: internal error: logic\r\n", 255); }
void __throw_out_of_range_fmt(const char*, ...) { veldrix::dosrt::fail("veldrix: internal error: range\r\n", 255); }
void __throw_bad_alloc() { veldrix::dosrt::fail("veldrix: out of memory\r\n", 255); }
void __throw_bad_array_new_length() { veldrix::dosrt::fail("veldrix: out of memory\r\n", 255); }
void __throw_bad_function_call() { veldrix::dosrt::fail("veldrix: internal error: function\r\n", 255); }
}  // namespace std

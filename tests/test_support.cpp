// What the test fixtures do the same way on every platform; starting programs,
// temporary folders, locks and the environment are in test_support-posix.cpp and
// test_support-win32.cpp.
#include "test_support.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace veldrix::testing {

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

void write_file(const std::filesystem::path& path, const Bytes& contents) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, Bytes> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, Bytes> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_directory()) {
      tree[entry.path().string() + "/"];
    } else {
      tree[entry.path().string()] = read_file(entry.path());
    }
  }
  return tree;
}

std::string read_text(const std::filesystem::path& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

bool names_differing_in_case_coexist() {
  const TempDir folder;
  write_file(folder / "case", "lower");
  write_file(folder / "CASE", "upper");
  return read_text(folder / "case") == "lower";
}

bool exists_within(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool gone_within(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::vector<std::string> log_lines_of(const std::string& text) {
  const std::string_view end = kLogLineEnd;
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type at; (at = text.find(end, start)) != std::string::npos;
       start = at + end.size()) {
    lines.push_back(text.substr(start, at - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& folder,
                          const std::map<std::string, std::string>& env,
                          const std::filesystem::path& input) {
  const TempDir capture;
  return wait_program(start_program(program, args, folder, capture, env, input));
}

}  // namespace veldrix::testing

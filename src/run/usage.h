// What `veldrix` says about its options: the one-line usage after a usage error, the
// text of --help, and the options that a platform's program leaves out. Linux and
// Windows share one text (usage.cpp); the DOS program's is shorter and says what it
// has not (usage-dos.cpp).
#pragma once

#include <string_view>

namespace veldrix::run {

// "usage: veldrix [-v|--verbose] ...", without a line end.
const char* usage_line();

// The whole --help text, each line ended.
const char* help_text();

// Why this platform's program has no `option` (an argument as given), for a usage
// error that names it; null when the option is there, or is none of ours.
const char* left_out_option(std::string_view option);

}  // namespace veldrix::run

// What both programs answer to --version: their name and version, the copyright line
// and the licence's name. The build takes the last two from LICENSE (VELDRIX_COPYRIGHT,
// VELDRIX_LICENSE) and defines them with VELDRIX_VERSION for each program.
#pragma once

#define VELDRIX_VERSION_ANSWER(program)                       \
  program " " VELDRIX_VERSION "\n" VELDRIX_COPYRIGHT "\n" \
          "Released under the " VELDRIX_LICENSE ", without any warranty.\n"

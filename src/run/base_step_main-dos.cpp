// VXBASE.EXE's entry (run/base_step.h).
#include "run/base_step.h"

int main(int argc, char** argv) { return veldrix::run::run_base_step(argc, argv); }

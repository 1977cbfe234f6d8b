// zqsim: a ZQ4729 in bootstrap mode behind a pseudo-terminal.
#include "simulator/program.h"

int main(int argc, char** argv) { return zqsim::RunProgram(argc, argv); }

// zqdis: machine code of the ZQ4729 back to a source that zqtran assembles to the same bytes.
#include "disassembler/program.h"

int main(int argc, char** argv) { return zqdis::RunZqdis(argc, argv); }

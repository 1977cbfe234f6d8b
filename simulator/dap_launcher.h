#pragma once
// zqsim --dap and --dap-port: the debug adapter, with each launch of the
// editor set up as zqsim's command line would set it up.
#include "simulator/command_line.h"

namespace zqsim {

/// Serves one debug session on standard input and output (--dap) or on a TCP
/// port of localhost (--dap-port); returns zqsim's exit status.
int RunDebugAdapter(const Options& o);

}  // namespace zqsim

#pragma once
// romput run from a script: the command line, the checks before anything is
// sent, one session per port at once, progress, the final lines and table.
#include "loader/loader_state.h"

namespace zq {

/// Runs romput with arguments; `settings` come from the environment. Returns the exit status.
int RunScript(int argc, char** argv, const LoaderSettings& settings);

}  // namespace zq

#pragma once
// zqsim from command line to exit status: 0 without a fault, 1 with one,
// 2 for a bad command line or a file that cannot be read or written.

namespace zqsim {

/// Runs zqsim with the command line `argv`; returns the exit status.
int RunProgram(int argc, const char* const* argv);

}  // namespace zqsim

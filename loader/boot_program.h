#pragma once
// Where romput finds the boot program it sends.
#include <string>

namespace zq {

/// The boot program, looked for in the current folder, beside the program, then installed.
inline constexpr char kBootProgramFile[] = "ZQBURNER.BOO";

/// The path of ZQBURNER.BOO: in the current folder (any case), else in the program's folder,
/// else in ../share/zq4729 from it; "" when none of them holds a regular file of that name.
std::string FindBootProgram();

}  // namespace zq

#pragma once
// The loader's banner as its plain output shows it, for tests that compare
// whole transcripts.
#include <string>

namespace zq::test_lines {

inline const std::string kRomputBanner =
    "  <<<<<<<<          ROMPUT Version 1.0                     >>>>>>>>\n"
    "  <<<<<<<< ZQ4729 Internal/External EEPROM loader/verifier >>>>>>>>\n"
    "\n"
    "==>  Before continuing, ensure ZQ4729 is in bootstrap mode,\n"
    "     RESET is off, and COM1,2,3, or 4 is connected to the SCI\n"
    "\n";

}  // namespace zq::test_lines

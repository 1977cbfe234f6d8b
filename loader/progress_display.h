#pragma once
// How the sessions of a script show: a progress bar per port on a terminal,
// plain lines in a pipe or file, and the table at the end.
#include <cstdint>
#include <string>
#include <vector>

#include "loader/session.h"

namespace zq {

/// Minutes and seconds: "0:07", "12:30".
std::string DurationText(int64_t micros);

/// A size as the bars show it: "4.2 KiB", or "257 B" below a KiB.
std::string SizeText(size_t bytes);

/// The word of a phase: "boot", "program", "verify".
const char* PhaseWord(Phase phase);

/// One bar: "ttyUSB0 program [########------]  61%  4.2 KiB of 6.9 KiB  0:07 left", the name
/// padded to `nameWidth`; at most 79 characters.
std::string BarText(const std::string& name, size_t nameWidth, Phase phase, size_t done, size_t total,
                    int64_t elapsedMicros);

/// The last line of a port: "ttyUSB0: programmed and verified, 14.2 KiB in 0:29", or its error.
std::string FinalLine(const std::string& name, const SessionResult& result);

/// The table of every port: port, result, the program's bytes done, time.
std::string ResultTable(const std::vector<std::string>& names, const std::vector<SessionResult>& results);

}  // namespace zq

#pragma once
// zqsim's command line.
#include <cstdint>
#include <optional>
#include <string>

namespace zqsim {

struct Options {
  std::string port;      // --port LINK: serve the line on a pseudo-terminal linked at LINK
  std::string boot;      // --boot FILE: run a boot image without a line
  std::string eeprom;    // --eeprom FILE: the internal EEPROM's contents
  std::string external;  // --external FILE: the external EEPROM's contents
  std::string trace;     // --trace FILE: one line per instruction
  std::string commands;  // --commands FILE: the monitor's commands
  bool monitor = false;  // --monitor: stop before the first instruction and take commands
  bool once = false;
  bool realtime = false;
  bool help = false;
  bool version = false;
  uint64_t steps = 0;    // 0: the default of --boot
};

/// The options of argv, or nullopt with `error` set for a bad command line.
std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::string& error);

/// The usage text.
const char* UsageText();

/// --help: the usage, every option on a line of its own, where to read more.
const char* HelpText();

}  // namespace zqsim

#pragma once
// zqsim's command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulator/spi_files.h"

namespace zqsim {

struct Options {
  std::string port;      // --port LINK: serve the line on a pseudo-terminal linked at LINK
  std::string boot;      // --boot FILE: run a boot image without a line
  std::string eeprom;    // --eeprom FILE: the internal EEPROM's contents
  std::string external;  // --external FILE: the external EEPROM's contents
  std::string trace;     // --trace FILE: one line per instruction
  std::string commands;  // --commands FILE: the monitor's commands
  bool monitor = false;  // --monitor: stop before the first instruction and take commands
  std::string symbols;   // --symbols FILE: the monitor's names (a listing or a map file)
  std::string lines;     // --lines FILE: the monitor's source lines (zqtran --debug)
  bool once = false;
  bool realtime = false;
  bool help = false;
  bool version = false;
  uint64_t steps = 0;    // 0: the default of --boot
  // Application programs.
  std::string run;       // --run internal|external
  std::string input;     // --input FILE: the characters the SCI receives
  std::string vcd;       // --vcd FILE: the pins as a waveform
  std::string pins;      // --pins FILE: input pins driven over time
  std::vector<SpiDeviceSpec> spi;  // --spi DEVICE (repeatable): the devices on the SPI bus
  uint8_t config = 0x0D; // --config BYTE: CONFIG at reset (NOSEC, NOCOP, EEON)
  uint64_t timeLimit = 0;  // --time DURATION in E cycles; 0: none
  // The debug adapter: the editor's launch request brings the other options.
  bool dap = false;      // --dap: on standard input and output
  std::string dapPort;   // --dap-port N: on a TCP port of localhost
};

/// The options of argv, or nullopt with `error` set for a bad command line.
std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::string& error);

/// The usage text.
const char* UsageText();

/// --help: the usage, every option on a line of its own, where to read more.
const char* HelpText();

}  // namespace zqsim

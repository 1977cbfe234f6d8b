/*
 * Turns the words of a command line into an Options record, or into one error text. A single pass
 * over argv finds the field for each option by name and stores the raw text or the flag there; the
 * checks on combinations run after it, so the order of the options on the line does not matter to
 * them. The first problem found ends the parse, so the order of the checks decides which message
 * is shown. The launch settings of the debug adapter come through the same parser.
 */
#include "simulator/command_line.h"

#include <cstring>
#include <string_view>

#include "simulator/stimulus.h"

namespace zqsim {
namespace {

// Eighteen digits at most keep the value below 10^18, which fits uint64_t, so the loop needs no
// overflow test; leading zeros count towards the eighteen. Zero is refused at the end. On failure
// value may hold a part of the number: "12x" leaves 12.
bool ParseCount(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // "120" builds up as 1, 12, 120.
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > 0;
}

// The pointer leads into the caller's Options, so it is good only as long as that object lives.
// The options that ParseCommandLine collects in its own strings are not found here.
std::string* ValueOption(Options& o, std::string_view name) {
  if (name == "--port") return &o.port;
  if (name == "--boot") return &o.boot;
  if (name == "--eeprom") return &o.eeprom;
  if (name == "--external") return &o.external;
  if (name == "--trace") return &o.trace;
  if (name == "--commands") return &o.commands;
  if (name == "--symbols") return &o.symbols;
  if (name == "--lines") return &o.lines;
  if (name == "--run") return &o.run;
  if (name == "--input") return &o.input;
  if (name == "--vcd") return &o.vcd;
  if (name == "--pins") return &o.pins;
  if (name == "--dap-port") return &o.dapPort;
  return nullptr;
}

// The rules of an application run (--run) and of its options.
const char* CheckApplication(Options& o, const std::string& config, const std::string& time) {
  if (!config.empty() && !ParseByte(config, o.config)) return "--config needs a byte ($0D, 0x0D or 13)";
  // A limit of 0 means none in Options, so a written "0s" is refused rather than taken as
  // unlimited.
  if (!time.empty() && (!ParseDuration(time, o.timeLimit) || o.timeLimit == 0))
    return "--time needs a duration such as 500ms, 2s or 1000000cycles";
  if (o.run.empty()) {
    // The test looks at the text, as o.config holds a default and cannot tell whether the option
    // was given.
    if (!config.empty() || !o.input.empty()) return "--config and --input work with --run only";
    if (!o.spi.empty()) return "--spi works with --run only";
    return nullptr;
  }
  if (!o.boot.empty()) return "--boot and --run exclude each other";
  if (o.run != "internal" && o.run != "external") return "--run takes internal or external";
  if (o.run == "internal" && o.eeprom.empty()) return "--run internal needs --eeprom FILE";
  if (o.run == "external" && o.external.empty()) return "--run external needs --external FILE";
  if (o.once) return "--once ends a download session: not with --run";
  if (!o.input.empty() && !o.port.empty()) return "--input works with --run without --port only";
  return nullptr;
}

// The debug adapter takes the program and its options from the editor's launch.
std::optional<Options> CheckAdapter(const Options& o, int optionCount, std::string& error) {
  // The pair is tested before the count, or "--dap --dap-port 9" would get the message about the
  // launch request. In the port test, the limits of five characters and digits only come before
  // std::stoul, which would throw on other text; "-1" stops at the minus sign, and 65536 gets as
  // far as the comparison. RunDebugAdapter converts the port again and relies on this.
  if (o.dap && !o.dapPort.empty()) error = "--dap and --dap-port exclude each other";
  else if (optionCount != 1)
    error = "--dap and --dap-port take the program's options from the editor's launch request";
  else if (!o.dapPort.empty() && (o.dapPort.size() > 5 || o.dapPort.find_first_not_of("0123456789") != std::string::npos ||
                                  std::stoul(o.dapPort) > 65535))
    error = "--dap-port needs a port number from 0 (any free port) to 65535";
  // The text itself is the verdict, so the error string must be empty on entry.
  if (!error.empty()) return std::nullopt;
  return o;
}

bool* FlagOption(Options& o, std::string_view name) {
  if (name == "--once") return &o.once;
  if (name == "--realtime") return &o.realtime;
  if (name == "--monitor") return &o.monitor;
  if (name == "--dap") return &o.dap;
  if (name == "--help" || name == "-h") return &o.help;
  if (name == "--version" || name == "-V") return &o.version;
  return nullptr;
}

}  // namespace

// The literals join into one static string, which the caller must not free. A test compares the
// --realtime lines to the space, so a new layout there has to change both.
const char* HelpText() {
  return "usage: zqsim --port LINK [OPTION]...\n"
         "       zqsim --boot FILE [OPTION]...\n"
         "       zqsim --run internal|external [OPTION]...\n"
         "       zqsim --dap | --dap-port N\n"
         "A simulated ZQ4729 in bootstrap mode that runs the boot program it is sent.\n"
         "\n"
         "  --port LINK      the chip's serial line: a pseudo-terminal linked at LINK\n"
         "  --boot FILE      run a boot image (or S-records for RAM) without a line;\n"
         "                   its output to stdout\n"
         "  --steps N        with --boot, or --run without --port or --time: stop after\n"
         "                   N instructions (default 10000000)\n"
         "  --eeprom FILE    the internal EEPROM: read at the start, saved after sessions\n"
         "  --external FILE  the external EEPROM, the same way\n"
         "                   (FILE raw, or S-records on an erased memory, never saved)\n"
         "  --once           with --port: end after the first download session\n"
         "  --realtime       with --port or --run: simulated time never runs ahead\n"
         "                   of the wall clock\n"
         "  --trace FILE     write one line per instruction to FILE\n"
         "  --monitor        stop before the first instruction and take monitor commands\n"
         "                   (help lists them)\n"
         "  --commands FILE  with --monitor: the commands from FILE, not the terminal\n"
         "  --symbols FILE   with --monitor: names from a listing or a map file\n"
         "  --lines FILE     with --monitor: source lines from zqtran --debug FILE\n"
         "  --run MODE       run an application: internal (from $B600, with --eeprom) or\n"
         "                   external (by the reset vector, with --external)\n"
         "  --input FILE     with --run: the characters the SCI receives, at BAUD's rate\n"
         "  --config BYTE    with --run: the CONFIG cell at reset (default $0D: COP off)\n"
         "  --time DURATION  simulated time to run (500ms, 2s, 1000000cycles)\n"
         "  --vcd FILE       write the pins as a waveform (Value Change Dump)\n"
         "  --pins FILE      drive input pins: lines TIME PIN LEVEL (2ms PA2 1, 2ms PE0\n"
         "                   1.25V, 10ms-20ms PE0 0V-5V)\n"
         "  --spi DEVICE     with --run: a device on the SPI bus, selected by PD5 or\n"
         "                   @PIN: script=FILE, shift or eeprom[=FILE] (repeatable)\n"
         "  --dap            a debug adapter for editors on standard input and output\n"
         "  --dap-port N     the debug adapter on TCP port N of localhost (0: any)\n"
         "  -h, --help       show this help and exit\n"
         "  -V, --version    show the version and exit\n"
         "\n"
         "Exit status: 0 no fault, 1 a fault reported, 2 a command-line or file problem.\n"
         "Manual: man zqsim\n";
}

// The combinations shown here are enforced by CheckApplication and ParseCommandLine; a change to
// those rules belongs here and in HelpText too.
const char* UsageText() {
  return "usage: zqsim --port LINK [--once] [--realtime] [--eeprom FILE] [--external FILE] [--trace FILE]\n"
         "       zqsim --boot FILE [--steps N] [--eeprom FILE] [--external FILE] [--trace FILE]\n"
         "       zqsim --run internal --eeprom FILE | --run external --external FILE\n"
         "             [--port LINK | --input FILE] [--config BYTE] [--time DURATION] [--steps N]\n"
         "             [--vcd FILE] [--pins FILE] [--spi DEVICE]... [--realtime] [--trace FILE]\n"
         "       (any of them with --monitor [--commands FILE] [--symbols FILE] [--lines FILE])\n"
         "       zqsim --dap | --dap-port N\n";
}

// A repeated option keeps its last value, but each --spi adds a device.
std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::string& error) {
  Options o;
  // These stay text until they are converted; an empty string means that the option was not given.
  std::string steps, config, time, spi;
  int optionCount = 0;
  // The count is of options, not words: a value taken from the next word moves i alone, so
  // "--dap-port 9" counts as one.
  for (int i = 1; i < argc; ++i, ++optionCount) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool hasValue = false;
    // Only the first equals sign splits the word: "--spi=script=FILE" gives the value
    // "script=FILE". A short option is never split.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      // The value has to be cut out first: once arg is shortened, eq + 1 lies past its end and
      // substr would throw.
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    if (bool* flag = FlagOption(o, arg)) {
      // "--once=" is refused as well, since hasValue is set even when nothing follows the sign.
      if (hasValue) {
        error = std::string(arg) + " takes no value";
        return std::nullopt;
      }
      *flag = true;
      continue;
    }
    std::string* target = ValueOption(o, arg);
    if (arg == "--steps") target = &steps;
    if (arg == "--config") target = &config;
    if (arg == "--time") target = &time;
    if (arg == "--spi") target = &spi;
    if (target == nullptr) {
      // The whole word is quoted, with any value attached to it.
      error = "unknown option " + std::string(argv[i]);
      return std::nullopt;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return std::nullopt;
      }
      // The next word is taken as it stands, even if it begins with dashes.
      value = argv[++i];
    }
    // Refusing "--port=" lets the later checks read an empty field as an option not given.
    if (value.empty()) {
      error = std::string(arg) + " needs a value";
      return std::nullopt;
    }
    *target = value;
    // Each device is parsed at once, because the next --spi overwrites the string.
    if (target == &spi) {
      SpiDeviceSpec device;
      if (!ParseSpiDeviceSpec(spi, device, error)) return std::nullopt;
      o.spi.push_back(device);
    }
  }
  // Help and version skip the checks on combinations, but an unknown option anywhere on the line
  // has already failed.
  if (o.help || o.version) return o;
  // This comes before the application checks, which would answer "--dap --run internal" with a
  // missing --eeprom.
  if (o.dap || !o.dapPort.empty()) return CheckAdapter(o, optionCount, error);
  if (const char* problem = CheckApplication(o, config, time)) {
    error = problem;
    return std::nullopt;
  }
  // The two are equal when both are missing or both are given; o.boot then tells which message
  // fits.
  if (o.run.empty() && o.port.empty() == o.boot.empty()) {
    error = o.boot.empty() ? "give --port LINK, --boot FILE or --run MODE" : "give either --port LINK or --boot FILE";
    return std::nullopt;
  }
  if (!steps.empty() && !ParseCount(steps, o.steps)) {
    error = "--steps needs a positive number of instructions";
    return std::nullopt;
  }
  // "--port L --steps 5" ends here: no boot file and no run.
  if (!steps.empty() && o.boot.empty() && (o.run.empty() || !o.port.empty())) {
    error = "--steps works with --boot, or --run without --port";
    return std::nullopt;
  }
  // The first entry names std::pair so that the list's type can be deduced; the others convert to
  // it.
  for (const auto& [value, name] : {std::pair{&o.commands, "--commands"}, {&o.symbols, "--symbols"}, {&o.lines, "--lines"}})
    if (!value->empty() && !o.monitor) {
      error = std::string(name) + " works with --monitor only";
      return std::nullopt;
    }
  // --run with --once was refused earlier, so what is left to catch here is --boot.
  if (o.once && o.port.empty()) {
    error = "--once works with --port only";
    return std::nullopt;
  }
  if (o.realtime && o.port.empty() && o.run.empty()) {
    error = "--realtime works with --port or --run only";
    return std::nullopt;
  }
  return o;
}

}  // namespace zqsim

#include "simulator/command_line.h"

#include <cstring>
#include <string_view>

namespace zqsim {
namespace {

bool ParseCount(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > 0;
}

std::string* ValueOption(Options& o, std::string_view name) {
  if (name == "--port") return &o.port;
  if (name == "--boot") return &o.boot;
  if (name == "--eeprom") return &o.eeprom;
  if (name == "--external") return &o.external;
  if (name == "--trace") return &o.trace;
  if (name == "--commands") return &o.commands;
  return nullptr;
}

bool* FlagOption(Options& o, std::string_view name) {
  if (name == "--once") return &o.once;
  if (name == "--realtime") return &o.realtime;
  if (name == "--monitor") return &o.monitor;
  if (name == "--help" || name == "-h") return &o.help;
  if (name == "--version" || name == "-V") return &o.version;
  return nullptr;
}

}  // namespace

const char* HelpText() {
  return "usage: zqsim --port LINK [OPTION]...\n"
         "       zqsim --boot FILE [OPTION]...\n"
         "A simulated ZQ4729 in bootstrap mode that runs the boot program it is sent.\n"
         "\n"
         "  --port LINK      the chip's serial line: a pseudo-terminal linked at LINK\n"
         "  --boot FILE      run a boot image without a line; its output to stdout\n"
         "  --steps N        with --boot: stop after N instructions (default 10000000)\n"
         "  --eeprom FILE    the internal EEPROM: read at the start, saved after sessions\n"
         "  --external FILE  the external EEPROM, the same way\n"
         "  --once           with --port: end after the first download session\n"
         "  --realtime       with --port: simulated time never ahead of the wall clock\n"
         "  --trace FILE     write one line per instruction to FILE\n"
         "  --monitor        stop before the first instruction and take monitor commands (help lists them)\n"
         "  --commands FILE  with --monitor: the commands from FILE instead of the terminal\n"
         "  -h, --help       show this help and exit\n"
         "  -V, --version    show the version and exit\n"
         "\n"
         "Exit status: 0 no fault, 1 a fault reported, 2 a command-line or file problem.\n"
         "Manual: man zqsim\n";
}

const char* UsageText() {
  return "usage: zqsim --port LINK [--once] [--realtime] [--eeprom FILE] [--external FILE] [--trace FILE]\n"
         "       zqsim --boot FILE [--steps N] [--eeprom FILE] [--external FILE] [--trace FILE]\n"
         "       (either with --monitor [--commands FILE])\n";
}

std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::string& error) {
  Options o;
  std::string steps;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool hasValue = false;
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    if (bool* flag = FlagOption(o, arg)) {
      if (hasValue) {
        error = std::string(arg) + " takes no value";
        return std::nullopt;
      }
      *flag = true;
      continue;
    }
    std::string* target = ValueOption(o, arg);
    const bool isSteps = arg == "--steps";
    if (target == nullptr && !isSteps) {
      error = "unknown option " + std::string(argv[i]);
      return std::nullopt;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return std::nullopt;
      }
      value = argv[++i];
    }
    if (value.empty()) {
      error = std::string(arg) + " needs a value";
      return std::nullopt;
    }
    if (isSteps) {
      steps = value;
    } else {
      *target = value;
    }
  }
  if (o.help || o.version) return o;
  if (o.port.empty() == o.boot.empty()) {
    error = "give either --port LINK or --boot FILE";
    return std::nullopt;
  }
  if (!steps.empty() && !ParseCount(steps, o.steps)) {
    error = "--steps needs a positive number of instructions";
    return std::nullopt;
  }
  if (!steps.empty() && o.boot.empty()) {
    error = "--steps works with --boot only";
    return std::nullopt;
  }
  if (!o.commands.empty() && !o.monitor) {
    error = "--commands works with --monitor only";
    return std::nullopt;
  }
  if ((o.once || o.realtime) && o.port.empty()) {
    error = "--once and --realtime work with --port only";
    return std::nullopt;
  }
  return o;
}

}  // namespace zqsim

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
  return nullptr;
}

}  // namespace

const char* UsageText() {
  return "usage: zqsim --port LINK [--once] [--realtime] [--eeprom FILE] [--external FILE] [--trace FILE]\n"
         "       zqsim --boot FILE [--steps N] [--eeprom FILE] [--external FILE] [--trace FILE]\n";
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
    if (arg == "--once" || arg == "--realtime" || arg == "--help" || arg == "-h") {
      if (hasValue) {
        error = std::string(arg) + " takes no value";
        return std::nullopt;
      }
      (arg == "--once" ? o.once : arg == "--realtime" ? o.realtime : o.help) = true;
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
  if (o.help) return o;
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
  if ((o.once || o.realtime) && o.port.empty()) {
    error = "--once and --realtime work with --port only";
    return std::nullopt;
  }
  return o;
}

}  // namespace zqsim

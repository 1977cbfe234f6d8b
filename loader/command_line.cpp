#include "loader/command_line.h"

#include <getopt.h>
#include <stdlib.h>

#include <cstdlib>

#include <string_view>

#include "loader/settings.h"

namespace zq {
namespace {

enum OptionCode { kVerifyOnly = 256, kVerify, kEcho, kReplyTimeout, kReportWait, kIgnoreModemLines };

constexpr struct option kLongOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"memory", required_argument, nullptr, 'm'},
    {"verify", no_argument, nullptr, kVerify},
    {"verify-only", no_argument, nullptr, kVerifyOnly},
    {"boot", required_argument, nullptr, 'b'},
    {"echo", no_argument, nullptr, kEcho},
    {"quiet", no_argument, nullptr, 'q'},
    {"reply-timeout", required_argument, nullptr, kReplyTimeout},
    {"report-wait", required_argument, nullptr, kReportWait},
    {"ignore-modem-lines", no_argument, nullptr, kIgnoreModemLines},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
constexpr char kShortOptions[] = ":p:m:b:qhV";

std::string WordOf(const char* argument) {
  std::string word = argument == nullptr ? "" : argument;
  return word.substr(0, word.find('='));
}

/// getopt_long gives '?' for an unknown name, an ambiguous abbreviation and a value given to
/// an option that takes none.
std::string UnknownOptionError(char** argv, int index, int shortOption) {
  std::string given = index > 0 ? argv[index - 1] : "";
  if (!given.starts_with("--")) return std::string("unknown option -") + static_cast<char>(shortOption);
  std::string word = WordOf(given.c_str());
  int matches = 0;
  for (const struct option& o : kLongOptions) {
    if (o.name == nullptr || !std::string_view(o.name).starts_with(word.substr(2))) continue;
    if (word.substr(2) == o.name || given.find('=') != std::string::npos) {
      if (o.has_arg == no_argument) return "option --" + std::string(o.name) + " takes no value";
    }
    ++matches;
  }
  if (matches > 1) return "ambiguous option " + word;
  return "unknown option " + word;
}

std::string MissingValueError(char** argv, int index, int shortOption) {
  if (shortOption != 0 && std::string_view(argv[index - 1]).size() == 2)
    return std::string("option -") + static_cast<char>(shortOption) + " needs a value";
  return "option " + WordOf(argv[index - 1]) + " needs a value";
}

/// COM1 to COM4 stand for the devices the environment (or the default) gives them.
std::string DeviceFor(const std::string& port, const LoaderSettings& settings) {
  if (port.size() == 4 && port.starts_with("COM") && port[3] >= '1' && port[3] <= '4')
    return settings.ComDevice[port[3] - '1'];
  return port;
}

/// Two names of one device (a link such as /dev/serial/by-id/..., or COM1 and what it maps to).
bool SameDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char* realA = ::realpath(a.c_str(), nullptr);
  char* realB = ::realpath(b.c_str(), nullptr);
  bool same = realA != nullptr && realB != nullptr && std::string_view(realA) == realB;
  std::free(realA);
  std::free(realB);
  return same;
}

/// COM followed by digits only: a channel name, not a device of the current folder.
bool IsChannelName(const std::string& port) {
  return port.size() > 3 && port.starts_with("COM") && port.find_first_not_of("0123456789", 3) == std::string::npos;
}

bool AddPort(ScriptOptions& options, const std::string& port, std::string& error) {
  if (port.empty()) {
    error = "option --port needs a device";
    return false;
  }
  if (IsChannelName(port) && DeviceFor(port, options.Settings) == port) {
    error = "there is no " + port + ": the ports are COM1 to COM4, or a device such as /dev/ttyUSB0";
    return false;
  }
  std::string device = DeviceFor(port, options.Settings);
  for (const std::string& known : options.Devices) {
    if (SameDevice(known, device)) {
      error = "port " + port + " given twice";
      return false;
    }
  }
  if (options.Devices.size() == kPortCapacity) {
    error = "at most " + std::to_string(kPortCapacity) + " ports at once";
    return false;
  }
  options.Devices.push_back(device);
  options.PortNames.push_back(port);
  return true;
}

bool ReadWaitOption(const char* text, const char* name, long long lowest, const char* range, int64_t& micros,
                    std::string& error) {
  long long value = MicrosFromMillisText(text);
  if (value < lowest) {
    error = std::string("option --") + name + " needs a number of milliseconds from " + range + ", not \"" + text +
            "\"";
    return false;
  }
  micros = value;
  return true;
}

bool TakeOption(int code, const char* value, ScriptOptions& o, std::string& error) {
  switch (code) {
    case 'p': return AddPort(o, value, error);
    case 'm':
      if (std::string_view(value) == "internal") {
        o.Target = Memory::Internal;
      } else if (std::string_view(value) == "external") {
        o.Target = Memory::External;
      } else {
        error = std::string("option --memory takes internal or external, not \"") + value + "\"";
        return false;
      }
      return true;
    case 'b':
      o.BootFile = value;
      if (!o.BootFile.empty()) return true;
      error = "option --boot needs a file";
      return false;
    case kVerify: o.Verify = true; return true;
    case kVerifyOnly: o.VerifyOnly = true; return true;
    case kEcho: o.Echo = true; return true;
    case 'q': o.Quiet = true; return true;
    case kReplyTimeout:
      return ReadWaitOption(value, "reply-timeout", 1000, "1 to 600000", o.Settings.ReplyTimeoutMicros, error);
    case kReportWait:
      return ReadWaitOption(value, "report-wait", 0, "0 to 600000", o.Settings.ReportWaitMicros, error);
    case kIgnoreModemLines: o.Settings.IgnoreModemLines = true; return true;
    case 'h': o.Help = true; return true;
    case 'V': o.Version = true; return true;
  }
  return false;
}

bool CheckCombination(ScriptOptions& o, std::string& error) {
  if (o.Verify && o.VerifyOnly) {
    error = "--verify and --verify-only exclude each other";
    return false;
  }
  if (o.Echo && o.Devices.size() > 1) {
    error = "--echo works with one --port only";
    return false;
  }
  if (o.Devices.empty()) AddPort(o, "COM1", error);
  return true;
}

}  // namespace

bool ParseScriptOptions(int argc, char** argv, const LoaderSettings& settings, ScriptOptions& options,
                        std::string& error) {
  options = ScriptOptions{};
  options.Settings = settings;
  ::optind = 0;  // a fresh scan, also when called again in one process
  ::opterr = 0;
  for (;;) {
    int code = ::getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    if (code == '?') {
      error = UnknownOptionError(argv, ::optind, ::optopt);
      return false;
    }
    if (code == ':') {
      error = MissingValueError(argv, ::optind, ::optopt);
      return false;
    }
    if (!TakeOption(code, ::optarg, options, error)) return false;
  }
  if (options.Help || options.Version) return true;
  if (::optind == argc) {
    error = "no FILE to download";
    return false;
  }
  if (argc - ::optind > 1) {
    error = std::string("one FILE only; \"") + argv[::optind + 1] + "\" is one too many";
    return false;
  }
  options.File = argv[::optind];
  return CheckCombination(options, error);
}

const char* ScriptUsageLine() { return "usage: romput [OPTIONS] FILE   (no arguments: the dialogue)\n"; }

const char* ScriptHelpText() {
  return "usage: romput [OPTIONS] FILE   (no arguments: the dialogue)\n"
         "Sends the boot program ZQBURNER.BOO to a ZQ4729 in bootstrap mode, then\n"
         "programs or verifies its EEPROM with the S-record FILE, asking nothing. FILE is\n"
         "checked in full before anything is sent.\n"
         "\n"
         "  -p, --port DEVICE      serial device (/dev/ttyUSB0, COM1 to COM4, zqsim link);\n"
         "                         repeat it for several boards at once; default COM1\n"
         "  -m, --memory MEMORY    internal ($B600-$B7FF, the default) or external\n"
         "      --verify           after programming, verify in the same run\n"
         "      --verify-only      only verify\n"
         "  -b, --boot FILE        boot image (default ZQBURNER.BOO here, else installed)\n"
         "      --echo             show the replies as the dialogue does (one port only)\n"
         "  -q, --quiet            no progress, only errors and the final line\n"
         "      --reply-timeout MS wait this long for each reply (default 1000)\n"
         "      --report-wait MS   verify: look this long for a report (default 2.084)\n"
         "      --ignore-modem-lines  do not wait for CTS and DSR (three-wire cables)\n"
         "  -h, --help             show this help and exit\n"
         "  -V, --version          show the version and exit\n"
         "\n"
         "Exit status: 0 every port succeeded, 1 a verify found differences, 2 anything\n"
         "else failed (after a bad command line or FILE nothing is sent).\n"
         "Manual: man romput\n";
}

}  // namespace zq

#include "loader/command_line.h"

#include <getopt.h>
#include <stdlib.h>

#include <cstdlib>

#include <string_view>

#include "loader/read_back.h"
#include "loader/serial_number.h"
#include "loader/settings.h"
#include "common/memory_map.h"
#include "common/hex_text.h"

namespace zq {
namespace {

enum OptionCode {
  kVerifyOnly = 256, kVerify, kEcho, kReplyTimeout, kReportWait, kIgnoreModemLines, kRead, kRange, kSkipErased,
  kSerial, kSerialFile, kSerialOverwrite, kLog
};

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
    {"read", no_argument, nullptr, kRead},
    {"output", required_argument, nullptr, 'o'},
    {"range", required_argument, nullptr, kRange},
    {"skip-erased", no_argument, nullptr, kSkipErased},
    {"serial", required_argument, nullptr, kSerial},
    {"serial-file", required_argument, nullptr, kSerialFile},
    {"serial-overwrite", no_argument, nullptr, kSerialOverwrite},
    {"log", required_argument, nullptr, kLog},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
constexpr char kShortOptions[] = ":p:m:b:o:qhV";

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

bool TakeFileName(std::string& name, const char* value, const char* option, std::string& error) {
  name = value;
  if (!name.empty()) return true;
  error = std::string("option ") + option + " needs a file";
  return false;
}

std::string TrimHexPrefix(std::string text) {
  if (text.starts_with("$")) return text.substr(1);
  if (text.starts_with("0x") || text.starts_with("0X")) return text.substr(2);
  return text.empty() ? "-" : text;  // "0x" alone is no number
}

/// FIRST-LAST, both hexadecimal ($B600, 0xB600 or B600).
bool ReadRange(const char* value, ScriptOptions& o, std::string& error) {
  std::string text = value;
  size_t dash = text.find('-');
  uint64_t first = 0, last = 0;
  if (dash == std::string::npos || !ParseNumber("0x" + TrimHexPrefix(text.substr(0, dash)), 0xFFFF, first) ||
      !ParseNumber("0x" + TrimHexPrefix(text.substr(dash + 1)), 0xFFFF, last) || first > last) {
    error = "option --range takes FIRST-LAST, two hexadecimal addresses in order, not \"" + text + "\"";
    return false;
  }
  o.HasRange = true;
  o.RangeFirst = static_cast<uint16_t>(first);
  o.RangeLast = static_cast<uint16_t>(last);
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
    case kRead: o.Read = true; return true;
    case 'o': return TakeFileName(o.Output, value, "-o", error);
    case kRange: return ReadRange(value, o, error);
    case kSkipErased: o.SkipErased = true; return true;
    case kSerial: return ParseSerialSpec(value, o.Serial, error);
    case kSerialFile: return TakeFileName(o.SerialFile, value, "--serial-file", error);
    case kSerialOverwrite: o.SerialOverwrite = true; return true;
    case kLog: return TakeFileName(o.LogFile, value, "--log", error);
    case 'h': o.Help = true; return true;
    case 'V': o.Version = true; return true;
  }
  return false;
}

bool Refuse(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

/// The range read: inside the memory chosen (of the external EEPROM, $B600-$B7FF is skipped).
bool CheckRange(ScriptOptions& o, std::string& error) {
  bool internal = o.Target == Memory::Internal;
  uint32_t first = internal ? kInternalEepromBase : kExternalEepromBase;
  uint32_t last = internal ? kInternalEepromBase + kInternalEepromSize - 1 : 0xFFFF;
  if (!o.HasRange) {
    o.RangeFirst = static_cast<uint16_t>(first);
    o.RangeLast = static_cast<uint16_t>(last);
    return true;
  }
  bool inside = o.RangeFirst >= first && o.RangeLast <= last;
  if (!internal && inside && o.RangeFirst >= kInternalEepromBase &&
      o.RangeLast < kInternalEepromBase + kInternalEepromSize)
    inside = false;  // only what the internal EEPROM covers
  if (inside) return true;
  return Refuse(error, "--range $" + HexText(o.RangeFirst, 4) + "-$" + HexText(o.RangeLast, 4) + " lies outside " +
                           (internal ? "the internal EEPROM ($B600-$B7FF)"
                                     : "the external EEPROM ($8000-$FFFF without $B600-$B7FF)"));
}

bool CheckReadCombination(ScriptOptions& o, std::string& error) {
  if (!o.File.empty())
    return Refuse(error, "--read takes no FILE (\"" + o.File + "\"); name the output with -o FILE");
  if (o.Output.empty()) return Refuse(error, "--read needs -o FILE");
  if (o.Verify || o.VerifyOnly) return Refuse(error, "--read excludes --verify and --verify-only");
  if (o.Echo) return Refuse(error, "--read excludes --echo");
  if (o.Serial.Given || !o.SerialFile.empty() || o.SerialOverwrite)
    return Refuse(error, "--read excludes the serial number options");
  if (o.Devices.size() > 1 && o.Output.find("%p") == std::string::npos && o.Output.find("%n") == std::string::npos)
    return Refuse(error, "with several ports, -o needs %p (the port) or %n (the board's number)");
  std::string name;
  if (!OutputNameFor(o.Output, o.PortNames[0], 1, name, error)) return false;
  return CheckRange(o, error);
}

bool CheckWriteCombination(ScriptOptions& o, std::string& error) {
  if (o.File.empty()) return Refuse(error, "no FILE to download");
  if (!o.Output.empty()) return Refuse(error, "-o goes with --read");
  if (o.HasRange || o.SkipErased)
    return Refuse(error, std::string(o.HasRange ? "--range" : "--skip-erased") + " goes with --read");
  if (o.SerialFile.size() > 0 && !o.Serial.Given) return Refuse(error, "--serial-file needs --serial ADDR[,WIDTH]");
  if (o.SerialOverwrite && !o.Serial.Given) return Refuse(error, "--serial-overwrite needs --serial");
  if (o.Serial.Given && o.SerialFile.empty() && !o.Serial.HasFirst)
    return Refuse(error, "--serial needs ADDR=FIRST, or --serial-file to keep the next number");
  if (o.Serial.Given && o.VerifyOnly) return Refuse(error, "--serial excludes --verify-only (nothing is programmed)");
  return true;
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
  return o.Read ? CheckReadCombination(o, error) : CheckWriteCombination(o, error);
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
  if (argc - ::optind > 1) {
    error = std::string("one FILE only; \"") + argv[::optind + 1] + "\" is one too many";
    return false;
  }
  if (::optind < argc) options.File = argv[::optind];
  return CheckCombination(options, error);
}

const char* ScriptUsageLine() {
  return "usage: romput [OPTIONS] FILE   (no arguments: the dialogue)\n"
         "       romput --read [OPTIONS] -o FILE\n";
}

const char* ScriptHelpText() {
  return "usage: romput [OPTIONS] FILE   (no arguments: the dialogue)\n"
         "       romput --read [OPTIONS] -o FILE\n"
         "Sends the boot program ZQBURNER.BOO to a ZQ4729 in bootstrap mode, then\n"
         "programs or verifies its EEPROM with the S-record FILE, asking nothing. FILE is\n"
         "checked in full before anything is sent. With --read, sends ZQREADER.BOO and\n"
         "reads the EEPROM back into an S-record file.\n"
         "\n"
         "  -p, --port DEVICE      serial device (/dev/ttyUSB0, COM1 to COM4, zqsim link);\n"
         "                         repeat it for several boards at once; default COM1\n"
         "  -m, --memory MEMORY    internal ($B600-$B7FF, the default) or external\n"
         "      --verify           after programming, verify in the same run\n"
         "      --verify-only      only verify\n"
         "  -b, --boot FILE        boot image (default ZQBURNER.BOO here, else installed;\n"
         "                         ZQREADER.BOO with --read)\n"
         "      --echo             show the replies as the dialogue does (one port only)\n"
         "  -q, --quiet            no progress, only errors and the final line\n"
         "      --reply-timeout MS wait this long for each reply (default 1000)\n"
         "      --report-wait MS   verify: look this long for a report (default 2.084)\n"
         "      --ignore-modem-lines  do not wait for CTS and DSR (three-wire cables)\n"
         "Reading back:\n"
         "      --read             read the EEPROM into the file of -o\n"
         "  -o, --output FILE      the file written; %p the port's name, %n the board's\n"
         "                         number (one of them is needed with several ports)\n"
         "      --range FIRST-LAST only these addresses (hexadecimal: $B700-$B7FF)\n"
         "      --skip-erased      leave out the records that hold only $FF\n"
         "A production line:\n"
         "      --serial ADDR=FIRST[,WIDTH]  a serial number at ADDR in each board's\n"
         "                         image, 2 (default) or 4 bytes, counting up from FIRST\n"
         "      --serial-file FILE keep the next number in FILE (shared under a lock)\n"
         "      --serial-overwrite the serial number may replace bytes of FILE's data\n"
         "      --log FILE         append one JSON line per board to FILE\n"
         "  -h, --help             show this help and exit\n"
         "  -V, --version          show the version and exit\n"
         "\n"
         "Exit status: 0 every port succeeded, 1 a verify found differences, 2 anything\n"
         "else failed (after a bad command line or FILE nothing is sent).\n"
         "Manual: man romput\n";
}

}  // namespace zq

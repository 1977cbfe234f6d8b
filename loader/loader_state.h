#pragma once
// The loader's one record per run: the answers given, the port, the counters
// and the switches of the transfer, and the settings taken from the environment.
#include <cstdint>
#include <string>

namespace zq {

/// What the environment sets (all optional); read once at start-up.
struct LoaderSettings {
  /// Devices for COM1 to COM4.
  std::string ComDevice[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  /// Give up a reply wait after this long.
  int64_t ReplyTimeoutMicros = 1000 * 1000;
  /// The verify look-out: two character times at 9600 baud (10 bits each).
  int64_t ReportWaitMicros = 2084;
  /// Three-wire cables have no CTS or DSR to wait for.
  bool IgnoreModemLines = false;
};

struct LoaderState {
  std::string ChannelAnswer = "0";
  std::string PortName;
  std::string EchoAnswer = " ";
  std::string OptionLetter = " ";
  std::string TargetWord;
  std::string DownloadFileName;
  std::string BootProgramPath;  // where ZQBURNER.BOO was found
  int PromptRow = 1;
  int RetryCount = 0;
  // Counted wider than the 16 bits a count of reports needs in practice, so
  // that a flood of reports can never wrap round to "0 error(s) found".
  uint32_t VerifyErrorCount = 0;
  bool EchoOn = false;
  bool VerifyOn = false;
  LoaderSettings Settings;
};

/// The exit statuses of a run.
constexpr int kExitComplete = 0;
constexpr int kExitVerifyDifferences = 1;
constexpr int kExitFailure = 2;

}  // namespace zq

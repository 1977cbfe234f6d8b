// zqsim with EEPROM, boot and trace files it cannot use or cannot write, and
// Ctrl-C while it waits on its line and in the middle of a download.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/hardening/program_run.h"

namespace zq::hardening {
namespace {

namespace fs = std::filesystem;

constexpr size_t kEepromBytes = 512;
// 0x01 does nothing: a program that runs until its step limit.
const std::string kIdleImage = "\xFF" + std::string(256, '\x01');
const std::string kOldEeprom(kEepromBytes, '\x5A');

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  void (*prepare)(const Scratch&);
  int64_t fileSizeLimit;
  std::string shown;  // a line the output must hold
};

void Nothing(const Scratch&) {}
void FolderEeprom(const Scratch& f) { fs::create_directory(f.File("E.BIN")); }
void UnreadableEeprom(const Scratch& f) {
  f.Write("E.BIN", kOldEeprom);
  ::chmod(f.File("E.BIN").c_str(), 0);
}
void FullDiskAtTheTemporaryFile(const Scratch& f) { fs::create_symlink("/dev/full", f.File("E.BIN.tmp")); }

TEST(SimulatorFaults, FilesThatCannotBeUsedAreToldWithStatus2AndKeepTheirContents) {
  const Case kCases[] = {
      {"EEPROM file is a folder", {"--boot", "IDLE.BOO", "--eeprom", "E.BIN"}, FolderEeprom, -1,
       "zqsim: cannot read E.BIN: it is a folder\n"},
      {"boot image is a folder", {"--boot", "."}, Nothing, -1, "zqsim: cannot read .: it is a folder\n"},
      {"EEPROM file nobody may read", {"--boot", "IDLE.BOO", "--eeprom", "E.BIN"}, UnreadableEeprom, -1,
       "zqsim: cannot read E.BIN: Permission denied\n"},
      {"EEPROM saved on a full disk", {"--boot", "IDLE.BOO", "--steps", "10", "--eeprom", "E.BIN"},
       FullDiskAtTheTemporaryFile, -1, "zqsim: cannot write E.BIN: No space left on device\n"},
      {"disk fills up under the EEPROM file", {"--boot", "IDLE.BOO", "--steps", "10", "--eeprom", "E.BIN"}, Nothing,
       300, "zqsim: cannot write E.BIN: "},
      {"disk fills up under the external EEPROM file",
       {"--boot", "IDLE.BOO", "--steps", "10", "--external", "X.BIN"}, Nothing, 300, "zqsim: cannot write X.BIN: "},
      {"trace on a full disk", {"--boot", "IDLE.BOO", "--steps", "10", "--trace", "/dev/full"}, Nothing, -1,
       "zqsim: cannot write /dev/full\n"},
      {"disk fills up under the trace", {"--boot", "IDLE.BOO", "--steps", "5000", "--trace", "T.TXT"}, Nothing, 4096,
       "zqsim: cannot write T.TXT\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scratch folder;
    folder.Write("IDLE.BOO", kIdleImage);
    c.prepare(folder);
    Launch launch{ZQSIM_PATH, c.arguments, folder.Path()};
    launch.FileSizeLimit = c.fileSizeLimit;
    launch.AsNobody = true;
    Outcome run = RunProgram(launch);
    EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    EXPECT_NE(run.Output.find(c.shown), std::string::npos) << run.Output;
    // A file that could not be written keeps what it held, and no temporary file stays.
    if (c.prepare == UnreadableEeprom) {
      ::chmod(folder.File("E.BIN").c_str(), 0644);
      EXPECT_EQ(folder.Read("E.BIN"), kOldEeprom);
    }
    if (c.fileSizeLimit > 0) {
      EXPECT_FALSE(folder.Exists("E.BIN"));
      EXPECT_FALSE(folder.Exists("X.BIN"));
    }
    EXPECT_FALSE(folder.Exists("E.BIN.tmp") && !fs::is_symlink(folder.File("E.BIN.tmp")));
    EXPECT_FALSE(folder.Exists("X.BIN.tmp"));
  }
}

// A device without end, a FIFO without a writer or a file far larger than any
// that zqsim reads would be read for ever or waited on: each is refused first.
TEST(SimulatorFaults, FilesThatAreNoRegularFilesOrFarTooLargeAreRefused) {
  struct Refused {
    const char* name;
    std::vector<std::string> arguments;
    std::string shown;
  };
  const Refused kCases[] = {
      {"boot image", {"--boot", "/dev/zero"}, "zqsim: cannot read /dev/zero: not a regular file\n"},
      {"EEPROM file", {"--boot", "IDLE.BOO", "--eeprom", "/dev/zero"}, "zqsim: cannot read /dev/zero: not a regular file\n"},
      {"external EEPROM file", {"--run", "external", "--external", "/dev/zero"},
       "zqsim: cannot read /dev/zero: not a regular file\n"},
      {"input", {"--run", "internal", "--eeprom", "E.BIN", "--input", "/dev/zero"},
       "zqsim: cannot read /dev/zero: not a regular file\n"},
      {"pins file a FIFO", {"--run", "internal", "--eeprom", "E.BIN", "--pins", "FIFO"},
       "zqsim: cannot read FIFO: not a regular file\n"},
      {"commands", {"--boot", "IDLE.BOO", "--monitor", "--commands", "/dev/zero"},
       "zqsim: cannot read /dev/zero: not a regular file\n"},
      {"input far too large", {"--run", "internal", "--eeprom", "E.BIN", "--input", "HUGE.BIN"},
       "zqsim: cannot read HUGE.BIN: larger than 16777216 bytes\n"},
  };
  for (const Refused& c : kCases) {
    SCOPED_TRACE(c.name);
    Scratch folder;
    folder.Write("IDLE.BOO", kIdleImage);
    folder.Write("E.BIN", kOldEeprom);
    ASSERT_EQ(::mkfifo(folder.File("FIFO").c_str(), 0600), 0);
    fs::resize_file(folder.Write("HUGE.BIN", ""), uintmax_t{1} << 30);  // sparse: takes no room
    Launch launch{ZQSIM_PATH, c.arguments, folder.Path()};
    launch.TimeoutSeconds = 10;
    Outcome run = RunProgram(launch);
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitStatus, 2) << run.Output;
    EXPECT_NE(run.Output.find(c.shown), std::string::npos) << run.Output;
    EXPECT_EQ(folder.Read("E.BIN"), kOldEeprom);
  }
}

TEST(SimulatorFaults, ASaveThatFailsLeavesTheEarlierFileWhole) {
  Scratch folder;
  folder.Write("IDLE.BOO", kIdleImage);
  folder.Write("E.BIN", kOldEeprom);
  Launch launch{ZQSIM_PATH, {"--boot", "IDLE.BOO", "--steps", "10", "--eeprom", "E.BIN"}, folder.Path()};
  launch.FileSizeLimit = 300;
  Outcome run = RunProgram(launch);
  EXPECT_EQ(run.ExitStatus, 2) << run.Output;
  EXPECT_EQ(folder.Read("E.BIN"), kOldEeprom);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"E.BIN", "IDLE.BOO"}));
}

TEST(SimulatorInterrupt, CtrlCWhileWaitingSavesTheEepromAndRemovesTheLink) {
  Scratch folder;
  folder.Write("E.BIN", kOldEeprom);
  TerminalRun terminal({ZQSIM_PATH, {"--port", "LINK", "--eeprom", "E.BIN"}, folder.Path()});
  ASSERT_TRUE(terminal.WaitFor("linked at LINK")) << terminal.Output();
  terminal.Type("\x03");
  Outcome run = terminal.Finish();
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_NE(run.Output.find("zqsim: interrupted"), std::string::npos) << run.Output;
  EXPECT_TRUE(terminal.SettingsRestored());
  EXPECT_EQ(folder.Read("E.BIN"), kOldEeprom);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"E.BIN"}));
}

// The simulated chip stopped in the middle of a download: the loader sees the line
// go and ends with the breakdown; the EEPROM file holds all of its bytes.
TEST(SimulatorInterrupt, CtrlCInTheMiddleOfADownloadIsABreakdownForTheLoader) {
  const fs::path boot = fs::path(ZQSIM_PATH).parent_path() / "ZQBURNER.BOO";
  if (!fs::exists(boot)) GTEST_SKIP() << "no ZQBURNER.BOO in this build";
  Scratch folder;
  fs::copy_file(boot, folder.File("ZQBURNER.BOO"));
  // 16 records of 16 bytes for the internal EEPROM: seconds of simulated time
  // that a --realtime chip takes at least as long on the wall clock.
  std::string records;
  for (int record = 0; record < 16; ++record) {
    const int address = 0xB600 + 16 * record;
    const int checksum = ~(0x13 + (address >> 8) + (address & 0xFF)) & 0xFF;
    char line[64];
    std::snprintf(line, sizeof line, "S113%04X%s%02X\r\n", address, std::string(32, '0').c_str(), checksum);
    records += line;
  }
  folder.Write("BIG.REC", records + "S9030000FC\r\n");
  TerminalRun simulator({ZQSIM_PATH, {"--port", "LINK", "--realtime", "--eeprom", "E.BIN"}, folder.Path()});
  ASSERT_TRUE(simulator.WaitFor("linked at LINK")) << simulator.Output();
  // romput's command line counts the boot image's echoes instead of waiting for
  // a quiet line, and waits long for each reply: a chip starved of processor
  // time is slow, never lost. --echo shows each record as it goes.
  TerminalRun romput({ROMPUT_PATH, {"--port", "LINK", "--echo", "--reply-timeout", "60000", "BIG.REC"}, folder.Path()});
  ASSERT_TRUE(romput.WaitFor("S113B600", 120000)) << romput.Output() << simulator.Output();
  simulator.Type("\x03");
  Outcome stopped = simulator.Finish();
  Outcome loaded = romput.Finish();
  EXPECT_EQ(stopped.Signal, 0) << stopped.Output;
  EXPECT_NE(stopped.Output.find("zqsim: interrupted"), std::string::npos) << stopped.Output;
  EXPECT_NE(loaded.Output.find("LINK: Communication breakdown: Download aborted"), std::string::npos) << loaded.Output;
  EXPECT_EQ(loaded.ExitStatus, 2);
  EXPECT_TRUE(simulator.SettingsRestored());
  EXPECT_TRUE(romput.SettingsRestored());
  // Saved whole: the first record programmed, the last not reached.
  const std::string saved = folder.Read("E.BIN");
  ASSERT_EQ(saved.size(), kEepromBytes);
  EXPECT_EQ(saved[0], '\0');
  EXPECT_EQ(saved[255], '\xFF');
  EXPECT_FALSE(folder.Exists("E.BIN.tmp"));
}

}  // namespace
}  // namespace zq::hardening

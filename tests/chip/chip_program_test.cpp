// The chip's units as a program sees them: each case is a small program in
// this folder, assembled by the real zqtran and run from the external EEPROM
// by the real zqsim under the monitor, which dumps RAM at the end. What
// zqsim prints (the monitor's transcript, then its report) must equal
// NAME.OUT, and where NAME.EDGES exists the waveform's changes after its
// definitions must equal it; both were worked out by hand from the data
// sheet, cycle by cycle (the reasoning is in the comments of NAME.ASC).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/hardening/program_run.h"

namespace {

namespace fs = std::filesystem;
using zq::hardening::Launch;
using zq::hardening::RunProgram;
using zq::hardening::Scratch;

const std::string kCases = ZQ_CHIP_CASES;

struct Case {
  const char* Name;
  /// zqsim's options beyond the program, the pins file and the waveform.
  std::vector<std::string> Options;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.Name; }

std::string Source(const std::string& name) {
  std::ifstream in(kCases + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The waveform from its first time stamp on (the header names the version).
std::string Edges(const std::string& vcd) {
  const size_t start = vcd.find("$enddefinitions");
  return start == std::string::npos ? vcd : vcd.substr(vcd.find('\n', start) + 1);
}

class ChipProgram : public ::testing::TestWithParam<Case> {};

TEST_P(ChipProgram, RunsAsWorkedOutByHand) {
  const Case& c = GetParam();
  // NAME is PROGRAM or PROGRAM.VARIANT: one program run against several pins files.
  const std::string name = c.Name;
  const std::string program = name.substr(0, name.find('.'));
  Scratch folder;
  for (const auto& entry : fs::directory_iterator(kCases)) {
    const std::string file = entry.path().filename().string();
    if (file == "REGS.INC" || file.rfind(program + ".", 0) == 0) {
      fs::copy_file(entry.path(), folder.File(file));
    }
  }
  const auto assembled = RunProgram(Launch{ZQTRAN_PATH, {program}, folder.Path()});
  ASSERT_EQ(assembled.ExitStatus, 0) << assembled.Output;

  if (!folder.Exists(name + ".CMD")) folder.Write(name + ".CMD", "continue\nmem $40 32\nquit\n");
  std::string command = std::string(ZQSIM_PATH) + " --run external --external " + program + ".REC --vcd " + name +
                        ".VCD --monitor --commands " + name + ".CMD";
  if (folder.Exists(name + ".PINS")) command += " --pins " + name + ".PINS";
  for (const auto& option : c.Options) command += " " + option;
  const auto run = RunProgram(Launch{"/bin/sh", {"-c", command + " >STDOUT 2>STDERR"}, folder.Path()});
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(folder.Read("STDOUT") + folder.Read("STDERR"), Source(name + ".OUT"));
  if (fs::exists(kCases + "/" + name + ".EDGES")) {
    EXPECT_EQ(Edges(folder.Read(name + ".VCD")), Source(name + ".EDGES"));
  }
}

const Case kPrograms[] = {
    {"ADC", {"--time", "10ms"}},
    {"SPI", {"--time", "10ms", "--spi", "script=SPI.SCR"}},
    {"PACC", {"--time", "10ms"}},
    {"PAGATE", {"--time", "10ms"}},
    {"PRIO", {"--time", "10ms"}},
    {"STOP", {"--time", "10ms"}},
    {"STOPDLY", {"--time", "10ms"}},
    {"STOPCM", {"--time", "10ms"}},
    {"STOPADC", {"--time", "10ms"}},
    {"STOPSPI", {"--time", "100ms"}},
    {"PORTE", {"--time", "100ms"}},
    {"SHIFT", {"--time", "10ms", "--spi", "shift"}},
    {"SPIEE", {"--time", "20ms", "--spi", "eeprom=SPIEE.BIN"}},
    {"SLAVE", {"--time", "2ms"}},
    {"EERASE", {"--time", "100ms", "--eeprom", "EERASE.BIN"}},
    // BACK.CMD stops in the middle of the WRITE's last byte (at cycle 531:
    // an SPI transfer under way, the converter half way up the ramp, one
    // edge counted), runs 600 instructions on and goes back over them: the
    // units read as before, and the run ends as a straight run does.
    {"BACK", {"--time", "100ms", "--spi", "eeprom"}},
    {"HPRIO.TOF", {"--time", "100ms"}},
    {"HPRIO.PAI", {"--time", "100ms"}},
    {"HPRIO.SPI", {"--time", "100ms"}},
    {"HPRIO.NONE", {"--time", "100ms"}},
    {"HPRIO.IRQ", {"--time", "100ms"}},
    {"HPRIO.RTI", {"--time", "100ms"}},
    {"HPRIO.OC1", {"--time", "100ms"}},
};

INSTANTIATE_TEST_SUITE_P(Units, ChipProgram, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return name;
                         });

}  // namespace

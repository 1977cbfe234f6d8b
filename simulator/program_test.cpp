// The zqsim program on boot images: its output, report and exit status, and
// the EEPROM files it reads and writes back.
#include "simulator/program.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chip/bootstrap.h"
#include "simulator/test_support.h"

namespace zqsim {
namespace {

using testing::ScratchFolder;

// The real program on boot images: output, report and exit status.
class Program : public ScratchFolder {
 protected:
  struct Result {
    int status;
    std::string out, err;
  };
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before a run reads it.
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be opened reads as an empty string.
  std::string Read(const std::string& name) {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Result Run(const std::string& arguments) {
    // Running inside the scratch folder lets the arguments and the expected messages use bare file
    // names.
    const std::string command = "cd " + folder_ + " && " ZQSIM_BIN_DIR "/zqsim " + arguments +
                                " >OUT.TXT 2>ERR.TXT </dev/null";
    const int status = std::system(command.c_str());
    // No exit status equals -1, so a shell that did not exit normally fails every status check.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read("OUT.TXT"), Read("ERR.TXT")};
  }
};

// Puts the start byte before the code, which is loaded from $0000: an offset in `code` is its
// address in RAM.
std::vector<uint8_t> Image(std::vector<uint8_t> code) {
  code.insert(code.begin(), kBootStart);
  return code;
}

TEST_F(Program, ExitStatusReportAndOutput) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* arguments;
    int status;
    const char* reportLine;  // a line the report must hold
  };
  // The code $20 $FE branches to itself, so only the step limit ends it. In the last case B.BOO
  // has 2 bytes, the start byte and one opcode, and is refused as an EEPROM file before it is read
  // as a boot image.
  const Case cases[] = {
      {"a clean halt", Image({0x01, 0x3E}), "--boot B.BOO", 0, "zqsim: halted by WAI (no interrupt will come) at $0001\n"},
      {"an illegal opcode", Image({0x41}), "--boot B.BOO", 1, "zqsim: fault at cycle 0, PC $0000: illegal opcode $41 at $0000: halted\n"},
      {"the step limit", Image({0x20, 0xFE}), "--boot B.BOO --steps 1000", 0, "zqsim: stopped after 1000 instructions (--steps)\n"},
      {"not a boot image", {0x00, 0x01}, "--boot B.BOO", 2, "zqsim: B.BOO: not a boot image: it must begin with the byte $FF\n"},
      {"no such file", {}, "--boot NONE.BOO", 2, "zqsim: cannot read NONE.BOO"},
      {"a bad command line", {}, "--boot B.BOO --once", 2, "zqsim: --once works with --port only\n"},
      {"an EEPROM file of the wrong size", Image({0x3E}), "--boot B.BOO --eeprom B.BOO", 2, "zqsim: B.BOO holds 2 bytes, not 512, and is no S-record file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases without bytes leave the previous B.BOO in place; they fail before it would be read.
    if (!c.file.empty()) Write("B.BOO", c.file);
    const Result r = Run(c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.reportLine), std::string::npos) << r.err;
  }
}

TEST_F(Program, EepromFilesAreReadAndWrittenBack) {
  // Programs $A5 into $B601 with the 10 ms step (the delay loop of 24 000 cycles at $0030).
  std::vector<uint8_t> code = {0x7F, 0x10, 0x35, 0x86, 0x02, 0xB7, 0x10, 0x3B, 0x86, 0xA5, 0xB7, 0xB6, 0x01,
                               0x86, 0x03, 0xB7, 0x10, 0x3B, 0x9D, 0x30, 0x7F, 0x10, 0x3B, 0x3E};
  // The program calls its delay with JSR $30, so the code is padded to that offset. The WAI at
  // $0017 halts before the padding.
  code.resize(0x30, 0x01);
  // X counts down from $0FA0 = 4000, and DEX with BNE takes 6 cycles a turn: 24 000 in all.
  code.insert(code.end(), {0xCE, 0x0F, 0xA0, 0x09, 0x26, 0xFD, 0x39});
  Write("B.BOO", Image(code));
  std::vector<uint8_t> eeprom(512, 0xFF);
  // A byte the program leaves alone shows that the file was loaded and kept.
  eeprom[0] = 0x12;
  Write("E.BIN", eeprom);
  // X.BIN does not exist yet: a boot run accepts that and creates it at the end.
  const Result r = Run("--boot B.BOO --eeprom E.BIN --external X.BIN");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("zqsim: internal EEPROM: 1 bytes programmed in $B601-$B601\n"), std::string::npos) << r.err;
  const std::string saved = Read("E.BIN");
  ASSERT_EQ(saved.size(), 512u);
  EXPECT_EQ(static_cast<uint8_t>(saved[0]), 0x12);
  EXPECT_EQ(static_cast<uint8_t>(saved[1]), 0xA5);
  EXPECT_EQ(Read("X.BIN"), std::string(0x8000, '\xFF'));
}

TEST_F(Program, WhatTheProgramSendsGoesToStandardOutput) {
  // Bit 7 of $102E is polled before the second character. WAI follows the K at once, so its last
  // bits go out after the halt.
  Write("B.BOO", Image({0x86, 0x30, 0xB7, 0x10, 0x2B, 0x86, 'O', 0xB7, 0x10, 0x2F, 0xF6, 0x10, 0x2E, 0x2A, 0xFB,
                        0x86, 'K', 0xB7, 0x10, 0x2F, 0x3E}));
  const Result r = Run("--boot B.BOO");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK");
}

}  // namespace
}  // namespace zqsim

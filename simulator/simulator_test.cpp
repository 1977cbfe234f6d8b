// The run of the chip: sessions over a line, the wait on the line, the trace
// line format, the end report, the command line, and a real pseudo-terminal.
#include "simulator/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "simulator/bootstrap.h"
#include "simulator/command_line.h"
#include "simulator/cpu.h"
#include "simulator/test_chip.h"

namespace zqsim {
namespace {

// Answers every character with the next one: waits at 9600 baud for RDRF,
// adds 1, waits for TDRE and sends.
const std::vector<uint8_t> kEchoPlusOne = {
    0x86, 0x30, 0xB7, 0x10, 0x2B,  // 0000 LDAA #$30; STAA BAUD
    0xB6, 0x10, 0x2E,              // 0005 LDAA SCSR
    0x84, 0x20,                    // 0008 ANDA #$20
    0x27, 0xF9,                    // 000A BEQ $0005
    0xB6, 0x10, 0x2F,              // 000C LDAA SCDR
    0x4C,                          // 000F INCA
    0xF6, 0x10, 0x2E,              // 0010 LDAB SCSR
    0xC4, 0x80,                    // 0013 ANDB #$80
    0x27, 0xF9,                    // 0015 BEQ $0010
    0xB7, 0x10, 0x2F,              // 0017 STAA SCDR
    0x20, 0xE9,                    // 001A BRA $0005
};

std::vector<uint8_t> BootLoadOf(const std::vector<uint8_t>& program) {
  std::vector<uint8_t> line = {kBootStart};
  line.insert(line.end(), program.begin(), program.end());
  line.resize(1 + kBootImageData, 0x00);
  return line;
}

// A line that hands over its chunks one at a time, each at its own speed,
// and closes where the script says and when the chunks are used up.
class ScriptedLine : public Line {
 public:
  void Add(uint32_t baud, std::vector<uint8_t> bytes) { chunks_.push_back({baud, std::move(bytes)}); }
  void Close() { chunks_.push_back({0, {}}); }
  uint32_t Speed() override { return baud_; }
  size_t Receive(uint8_t* out, size_t capacity) override {
    if (chunks_.empty() || !ready_) return 0;
    Chunk& c = chunks_.front();
    baud_ = c.baud;
    const size_t n = std::min(capacity, c.bytes.size());
    std::copy_n(c.bytes.begin(), n, out);
    c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<long>(n));
    if (c.bytes.empty()) {
      chunks_.pop_front();
      ready_ = false;  // the next chunk comes at the next wait
    }
    return n;
  }
  void Send(uint8_t value, double) override { sent.push_back(value); }
  bool FarEndOpen() override { return !closed_ && !chunks_.empty(); }
  WaitResult Wait(int) override {
    ++waits;
    if (chunks_.empty()) return WaitResult::Closed;
    if (chunks_.front().baud == 0) {
      chunks_.pop_front();
      closed_ = true;
      return WaitResult::Closed;
    }
    closed_ = false;
    ready_ = true;
    return WaitResult::Input;
  }
  std::vector<uint8_t> sent;
  int waits = 0;

 private:
  struct Chunk { uint32_t baud; std::vector<uint8_t> bytes; };
  std::deque<Chunk> chunks_;
  uint32_t baud_ = 1200;
  bool ready_ = false;
  bool closed_ = false;
};

std::unique_ptr<Simulation> SimulationOn(Line& line) {
  auto sim = std::make_unique<Simulation>();
  ResetChip(sim->chip);
  sim->line = &line;
  sim->hasLine = true;
  sim->once = true;
  return sim;
}

TEST(Run, ASessionOverTheLine) {
  ScriptedLine line;
  line.Add(1200, BootLoadOf(kEchoPlusOne));
  line.Add(9600, {'A'});
  line.Add(9600, {'H', 'A', 'L'});
  auto sim = SimulationOn(line);
  EXPECT_EQ(zqsim::Run(*sim), RunEnd::SessionEnded);
  EXPECT_EQ(sim->chip.faults.total, 0u) << sim->chip.faults.entries[0].text;
  ASSERT_EQ(line.sent.size(), 256u + 4u);
  const std::vector<uint8_t> load = BootLoadOf(kEchoPlusOne);
  EXPECT_TRUE(std::equal(line.sent.begin(), line.sent.begin() + 256, load.begin() + 1));
  EXPECT_EQ(std::string(line.sent.begin() + 256, line.sent.end()), "BIBM");
  EXPECT_EQ(sim->bootLoads, 1);
  EXPECT_EQ(sim->sessions, 1);
}

TEST(Run, TheChipIsResetBetweenSessions) {
  ScriptedLine line;
  for (int session = 0; session < 2; ++session) {
    line.Add(1200, BootLoadOf(kEchoPlusOne));
    line.Add(9600, {'0'});
    line.Close();
  }
  auto sim = SimulationOn(line);
  sim->once = false;
  sim->chip.eeprom.bytes[7] = 0x12;
  // The script ends after two sessions: the second one's end stops the run.
  struct Count {
    static void AfterTwo(Simulation& s, void* count) {
      if (++*static_cast<int*>(count) == 2) s.once = true;
    }
  };
  int ended = 0;
  sim->sessionEnded = Count::AfterTwo;
  sim->sessionContext = &ended;
  EXPECT_EQ(zqsim::Run(*sim), RunEnd::SessionEnded);
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(sim->bootLoads, 2);
  EXPECT_EQ(std::count(line.sent.begin(), line.sent.end(), '1'), 2);
  EXPECT_EQ(sim->chip.eeprom.bytes[7], 0x12);
  EXPECT_EQ(sim->chip.faults.total, 0u);
}

TEST(Run, AWaitingProgramIsSeenAndSleepsOnTheLine) {
  auto chip = testing::ChipWith({});
  std::copy(kEchoPlusOne.begin(), kEchoPlusOne.end(), chip->ram.begin());
  RunInstructions(*chip, UINT64_MAX, 1000);
  EXPECT_TRUE(chip->waitingForLine);
  EXPECT_LT(chip->instructions, 20u);
}

TEST(Run, WithoutALineTheProgramsOutputGoesOut) {
  // Sends "HI" at 9600 baud, then polls for a character that never comes.
  const std::vector<uint8_t> code = {
      0x86, 0x30, 0xB7, 0x10, 0x2B,  // LDAA #$30; STAA BAUD
      0x86, 'H', 0xB7, 0x10, 0x2F,   // LDAA #'H'; STAA SCDR
      0xF6, 0x10, 0x2E, 0x2A, 0xFB,  // wait for TDRE: LDAB SCSR; BPL
      0x86, 'I', 0xB7, 0x10, 0x2F,   // LDAA #'I'; STAA SCDR
      0xCE, 0x10, 0x00,              // LDX #$1000
      0x1F, 0x2E, 0x20, 0xFC,        // BRCLR SCSR,X,#$20,* (waits for a character)
  };
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  NoLine line(out);
  Simulation sim;
  ResetChip(sim.chip);
  std::copy(code.begin(), code.end(), sim.chip.ram.begin());
  StartProgram(sim.chip, 0);
  sim.line = &line;
  sim.stepLimit = 1'000'000;
  EXPECT_EQ(zqsim::Run(sim), RunEnd::WaitsForLine);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, size), "HI");
  std::free(buffer);
  EXPECT_LT(sim.steps, 2000u);
  EXPECT_NE(EndReport(sim, RunEnd::WaitsForLine, "test")
                .find("zqsim: the program waits at $0017 for a character, which no line brings\n"),
            std::string::npos);
}

TEST(Trace, OneLinePerInstructionInTheFixedFormat) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* trace = open_memstream(&buffer, &size);
  NoLine line(stdout);
  Simulation sim;
  ResetChip(sim.chip);
  const std::vector<uint8_t> code = {0x86, 0x30, 0x18, 0xCE, 0x12, 0x34, 0x12, 0x40, 0x01, 0xFC, 0xCF};
  std::copy(code.begin(), code.end(), sim.chip.ram.begin());
  StartProgram(sim.chip, 0);
  sim.chip.ram[0x40] = 0x01;
  sim.line = &line;
  sim.trace = trace;
  sim.stepLimit = 4;
  EXPECT_EQ(zqsim::Run(sim), RunEnd::StepLimit);
  std::fclose(trace);
  EXPECT_EQ(std::string(buffer, size),
            "0  0000  86 30  LDAA #$30  A=30 B=00 X=0000 Y=0000 S=00FF C=D0\n"
            "2  0002  18 CE 12 34  LDY #$1234  A=30 B=00 X=0000 Y=1234 S=00FF C=D0\n"
            "6  0006  12 40 01 FC  BRSET $40,#$01,$0006  A=30 B=00 X=0000 Y=1234 S=00FF C=D0\n"
            "12  0006  12 40 01 FC  BRSET $40,#$01,$0006  A=30 B=00 X=0000 Y=1234 S=00FF C=D0\n");
  std::free(buffer);
}

TEST(Report, WhatWasDoneAndEveryFault) {
  NoLine line(stdout);
  Simulation sim;
  ResetChip(sim.chip);
  sim.line = &line;
  sim.chip.eeprom.counts = {3, 1, 0xB600, 0xB602};
  sim.chip.cycles = 1000;
  sim.chip.instructionPc = 0x0012;
  ReportFault(sim.chip, "overrun: a character arrived before the last one was read");
  ReportFault(sim.chip, "overrun: a character arrived before the last one was read");
  sim.chip.halt = Halt::IllegalOpcode;
  sim.chip.cpu.pc = 0x0012;
  EXPECT_EQ(EndReport(sim, RunEnd::Halted, "boot image X.BOO, 256 bytes loaded at $0000"),
            "zqsim: loaded: boot image X.BOO, 256 bytes loaded at $0000\n"
            "zqsim: internal EEPROM: 3 bytes programmed in $B600-$B602, 1 bytes erased\n"
            "zqsim: external EEPROM: nothing written\n"
            "zqsim: 0 instructions in 1000 cycles\n"
            "zqsim: halted on an illegal opcode at $0012\n"
            "zqsim: 2 faults:\n"
            "zqsim: fault at cycle 1000, PC $0012: overrun: a character arrived before the last one was read "
            "(2 times)\n");
}

TEST(CommandLine, FormsAndErrors) {
  struct Case { std::vector<const char*> args; const char* error; };
  const Case cases[] = {
      {{"--port", "L", "--once", "--eeprom=E.BIN", "--external", "X.BIN"}, nullptr},
      {{"--boot", "B.BOO", "--steps", "100", "--trace", "T.TXT"}, nullptr},
      {{}, "give either --port LINK or --boot FILE"},
      {{"--port", "L", "--boot", "B"}, "give either --port LINK or --boot FILE"},
      {{"--port"}, "--port needs a value"},
      {{"--boot", "B", "--steps", "0"}, "--steps needs a positive number of instructions"},
      {{"--boot", "B", "--steps", "12x"}, "--steps needs a positive number of instructions"},
      {{"--port", "L", "--steps", "5"}, "--steps works with --boot only"},
      {{"--boot", "B", "--once"}, "--once and --realtime work with --port only"},
      {{"--port", "L", "--fast"}, "unknown option --fast"},
      {{"--once=1", "--port", "L"}, "--once takes no value"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"zqsim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string error;
    const auto options = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
    if (c.error == nullptr) {
      EXPECT_TRUE(options.has_value()) << error;
    } else {
      EXPECT_FALSE(options.has_value());
      EXPECT_EQ(error, c.error);
    }
  }
  std::string error;
  const char* argv[] = {"zqsim", "--port", "L", "--once", "--eeprom=E.BIN", "--realtime"};
  const auto o = ParseCommandLine(6, argv, error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->port, "L");
  EXPECT_EQ(o->eeprom, "E.BIN");
  EXPECT_TRUE(o->once && o->realtime);
}

// --- a real pseudo-terminal -------------------------------------------------

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zqsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

int OpenAt(const std::string& path, speed_t speed) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return fd;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Reads `count` characters or gives up after five seconds.
std::string ReadSome(int fd, size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char c;
    if (read(fd, &c, 1) != 1) break;
    got += c;
  }
  return got;
}

using PseudoTerminal = ScratchFolder;

TEST_F(PseudoTerminal, BootLoadThenASessionAtTheLoadersSpeeds) {
  const std::string link = folder_ + "/ttyZQ";
  std::string error;
  std::unique_ptr<PtyLine> line(PtyLine::Create(link, -1, error));
  ASSERT_TRUE(line) << error;
  auto sim = SimulationOn(*line);
  RunEnd end = RunEnd::Halted;
  std::thread chip([&] { end = zqsim::Run(*sim); });

  int fd = OpenAt(link, B1200);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> load = BootLoadOf(kEchoPlusOne);
  ASSERT_EQ(write(fd, load.data(), load.size()), static_cast<ssize_t>(load.size()));
  tcdrain(fd);
  // As the loader does, take the bootstrap ROM's echoes before closing.
  const std::string echoes = ReadSome(fd, 256);
  EXPECT_EQ(echoes, std::string(load.begin() + 1, load.end()));
  close(fd);
  fd = OpenAt(link, B9600);
  ASSERT_GE(fd, 0);
  tcflush(fd, TCIFLUSH);
  std::string replies;
  for (char c : std::string("\rI")) {
    ASSERT_EQ(write(fd, &c, 1), 1);
    replies += ReadSome(fd, 1);
  }
  close(fd);
  chip.join();
  EXPECT_EQ(replies, "\x0EJ");
  EXPECT_EQ(end, RunEnd::SessionEnded);
  EXPECT_EQ(sim->chip.faults.total, 0u) << sim->chip.faults.entries[0].text;
  line.reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(PseudoTerminal, AFileAtTheLinkIsLeftAlone) {
  const std::string path = folder_ + "/ttyZQ";
  std::ofstream(path) << "keep";
  std::string error;
  EXPECT_EQ(PtyLine::Create(path, -1, error), nullptr);
  EXPECT_EQ(error, path + " exists and is not a link to a pseudo-terminal: left alone");
  std::ifstream in(path);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

}  // namespace
}  // namespace zqsim

namespace zqsim {
namespace {

// The real program on boot images: output, report and exit status.
class Program : public ScratchFolder {
 protected:
  struct Result {
    int status;
    std::string out, err;
  };
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Result Run(const std::string& arguments) {
    const std::string command = "cd " + folder_ + " && " ZQSIM_BIN_DIR "/zqsim " + arguments +
                                " >OUT.TXT 2>ERR.TXT </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read("OUT.TXT"), Read("ERR.TXT")};
  }
};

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
  const Case cases[] = {
      {"a clean halt", Image({0x01, 0x3E}), "--boot B.BOO", 0, "zqsim: halted by WAI (no interrupt will come) at $0001\n"},
      {"an illegal opcode", Image({0x41}), "--boot B.BOO", 1, "zqsim: fault at cycle 0, PC $0000: illegal opcode $41 at $0000: halted\n"},
      {"the step limit", Image({0x20, 0xFE}), "--boot B.BOO --steps 1000", 0, "zqsim: stopped after 1000 instructions (--steps)\n"},
      {"not a boot image", {0x00, 0x01}, "--boot B.BOO", 2, "zqsim: B.BOO: not a boot image: it must begin with the byte $FF\n"},
      {"no such file", {}, "--boot NONE.BOO", 2, "zqsim: cannot read NONE.BOO\n"},
      {"a bad command line", {}, "--boot B.BOO --once", 2, "zqsim: --once and --realtime work with --port only\n"},
      {"an EEPROM file of the wrong size", Image({0x3E}), "--boot B.BOO --eeprom B.BOO", 2, "zqsim: B.BOO holds 2 bytes, not 512\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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
  code.resize(0x30, 0x01);
  code.insert(code.end(), {0xCE, 0x0F, 0xA0, 0x09, 0x26, 0xFD, 0x39});
  Write("B.BOO", Image(code));
  std::vector<uint8_t> eeprom(512, 0xFF);
  eeprom[0] = 0x12;
  Write("E.BIN", eeprom);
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
  Write("B.BOO", Image({0x86, 0x30, 0xB7, 0x10, 0x2B, 0x86, 'O', 0xB7, 0x10, 0x2F, 0xF6, 0x10, 0x2E, 0x2A, 0xFB,
                        0x86, 'K', 0xB7, 0x10, 0x2F, 0x3E}));
  const Result r = Run("--boot B.BOO");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK");
}

}  // namespace
}  // namespace zqsim

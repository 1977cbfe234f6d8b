// zqsim --run on application programs: the start in either mode, the report,
// the waveform file (checked with GTKWave's vcd2fst and read back), the pins
// file's errors, and what the program sends on standard output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "simulator/test_support.h"

namespace zqsim {
namespace {

class Application : public testing::ScratchFolder {
 protected:
  struct Result {
    int status;
    std::string out, err;
  };
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Result Run(const std::string& command) {
    const std::string line = "cd " + folder_ + " && " + command + " >OUT.TXT 2>ERR.TXT </dev/null";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read("OUT.TXT"), Read("ERR.TXT")};
  }
  // An EEPROM image of `size` erased bytes from `base`, with `code` at `at`.
  static std::string Image(size_t size, uint16_t base, std::initializer_list<testing::Placed> code) {
    std::string bytes(size, '\xFF');
    for (const testing::Placed& p : code)
      for (size_t i = 0; i < p.bytes.size(); ++i) bytes[p.address - base + i] = static_cast<char>(p.bytes[i]);
    return bytes;
  }
};

// Sends "!", then toggles PA6 from output compare 2 every 1000 cycles and waits.
const std::vector<uint8_t> kToggler = {
    0x8E, 0x00, 0xFF,  // LDS #$00FF
    0x86, 0x08, 0xB7, 0x10, 0x2D,  // LDAA #TE, STAA SCCR2
    0x86, 0x21, 0xB7, 0x10, 0x2F,  // LDAA #'!', STAA SCDR
    0xCC, 0x03, 0xE8, 0xFD, 0x10, 0x18,  // LDD #1000, STD TOC2
    0x86, 0x40, 0xB7, 0x10, 0x20, 0xB7, 0x10, 0x22,  // LDAA #$40, STAA TCTL1, STAA TMSK1
    0x0E, 0x3E, 0x20, 0xFD,  // CLI, WAI, BRA WAI
};
const std::vector<uint8_t> kTogglerHandler = {
    0xFC, 0x10, 0x18, 0xC3, 0x03, 0xE8, 0xFD, 0x10, 0x18,  // LDD TOC2, ADDD #1000, STD TOC2
    0x86, 0x40, 0xB7, 0x10, 0x23, 0x3B,  // clear OC2F, RTI
};

TEST_F(Application, ExternalStartWithWaveformAndReport) {
  Write("X.BIN", Image(0x8000, 0x8000, {{0x8000, kToggler}, {0x8100, kTogglerHandler}, {0xFFE6, {0x81, 0x00}},
                                        {0xFFFE, {0x80, 0x00}}}));
  const Result r = Run(ZQSIM_BIN_DIR "/zqsim --run external --external X.BIN --time 10ms --vcd P.VCD");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "!");
  EXPECT_NE(r.err.find("zqsim: loaded: application in the external EEPROM, started at $8000 by the reset vector\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zqsim: simulated time: 10.0000 ms\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zqsim: interrupts taken: OC2 19\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zqsim: stopped after 10.0000 ms of simulated time (--time)\nzqsim: no faults\n"),
            std::string::npos)
      << r.err;

  const Result fst = Run("vcd2fst P.VCD P.FST");
  EXPECT_EQ(fst.status, 0);
  EXPECT_EQ(fst.err.find("rror"), std::string::npos) << fst.err;
  EXPECT_EQ(fst.err.find("arning"), std::string::npos) << fst.err;

  // The trace shows each interrupt on a line of its own: WAI at cycle 39
  // waits; OC2's flag at 1000 ends it.
  EXPECT_EQ(Run(ZQSIM_BIN_DIR "/zqsim --run external --external X.BIN --steps 20 --trace T.TXT").status, 0);
  EXPECT_NE(Read("T.TXT").find("\n1000  FFE6  --  interrupt OC2  A=40 B=E8 X=0000 Y=0000 S=00F6 C=D0\n1003  8100  FC 10 18  LDD $1018"),
            std::string::npos)
      << Read("T.TXT");

  // PA6 (identifier ') changes at every compare, 1000 cycles = 500 us apart.
  std::istringstream vcd(Read("P.VCD"));
  std::vector<uint64_t> edges;
  uint64_t now = 0;
  bool definitions = true;
  for (std::string line; std::getline(vcd, line);) {
    if (line == "$enddefinitions $end") definitions = false;
    if (definitions) continue;
    if (line.starts_with('#')) now = std::stoull(line.substr(1));
    if (line == "1'" || line == "0'") edges.push_back(now);
  }
  ASSERT_EQ(edges.size(), 21u);  // the level in $dumpvars, then 20 changes
  for (size_t i = 1; i < edges.size(); ++i) EXPECT_EQ(edges[i], 500'000u * i);
}

// The changes of the waveform's variable `name` after $dumpvars: time and value.
std::vector<std::pair<uint64_t, std::string>> ChangesOf(const std::string& vcd, const std::string& name) {
  std::istringstream lines(vcd);
  std::string id;
  std::vector<std::pair<uint64_t, std::string>> changes;
  uint64_t now = 0;
  bool dumped = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, type, width, code, var;
    words >> first >> type >> width >> code >> var;
    if (first == "$var" && var == name) id = code;
    if (line.starts_with('#')) now = std::stoull(line.substr(1));
    if (line == "$end") dumped = true;
    if (!dumped || id.empty()) continue;
    if (line.size() == id.size() + 1 && line.substr(1) == id) changes.emplace_back(now, line.substr(0, 1));
    if (line.size() > id.size() + 1 && line.ends_with(" " + id)) changes.emplace_back(now, line.substr(0, line.find(' ')));
  }
  return changes;
}

TEST_F(Application, SpiTransferShiftRegisterAndAnalogInputInTheWaveform) {
  // LDX #$1000; LDAA #$38; STAA DDRD,X (MOSI, SCK, /SS out); LDAA #$50;
  // STAA SPCR,X (master, mode 0, E/2); LDAA #$A5; STAA SPDR,X (the transfer
  // starts at cycle 21 and ends at 37); BRCLR SPSR,X,#$80,*;
  // BSET PORTD,X,#$20 (/SS high: the register latches); BRA *.
  Write("X.BIN", Image(0x8000, 0x8000, {{0x8000, {0xCE, 0x10, 0x00, 0x86, 0x38, 0xA7, 0x09, 0x86, 0x50, 0xA7, 0x28,
                                                   0x86, 0xA5, 0xA7, 0x2A, 0x1F, 0x29, 0x80, 0xFC, 0x1C, 0x08, 0x20,
                                                   0x20, 0xFE}},
                                        {0xFFFE, {0x80, 0x00}}}));
  Write("P.TXT", "12us PE1 1.5V\n20us-36us PE1 1V-5V\n");
  const Result r = Run(ZQSIM_BIN_DIR "/zqsim --run external --external X.BIN --time 100us --spi shift --pins P.TXT"
                                     " --vcd P.VCD");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Run("vcd2fst P.VCD P.FST").status, 0);
  const std::string vcd = Read("P.VCD");
  // $A5 = 1010 0101 from 10 500 ns, one bit every 1000 ns (bit 3 repeats bit 4).
  using Changes = std::vector<std::pair<uint64_t, std::string>>;
  EXPECT_EQ(ChangesOf(vcd, "MOSI"), (Changes{{10500, "1"}, {11500, "0"}, {12500, "1"}, {13500, "0"},
                                          {15500, "1"}, {16500, "0"}, {17500, "1"}}));
  Changes sck;
  for (int bit = 0; bit < 8; ++bit) {
    sck.emplace_back(11000 + 1000 * bit, "1");
    sck.emplace_back(11500 + 1000 * bit, "0");
  }
  EXPECT_EQ(ChangesOf(vcd, "SCK"), sck);
  // SPIF comes during the BRCLR from 35 to 42, which does not see it (a flag
  // set during an instruction is seen after it): the next one ends at 49.
  EXPECT_EQ(ChangesOf(vcd, "nSS"), (Changes{{28000, "1"}}));
  EXPECT_EQ(ChangesOf(vcd, "SR1"), (Changes{{28000, "b10100101"}}));
  EXPECT_EQ(ChangesOf(vcd, "SR1_Q2"), (Changes{{28000, "1"}}));
  // 1.5 V at 12 us; the ramp from 1 V at 20 us to 5 V at 36 us in 32 steps of 0.125 V.
  const Changes analog = ChangesOf(vcd, "PE1_V");
  ASSERT_EQ(analog.size(), 34u);
  EXPECT_EQ(analog[0], (std::pair<uint64_t, std::string>{12000, "r1.5"}));
  EXPECT_EQ(analog[1], (std::pair<uint64_t, std::string>{20000, "r1"}));
  EXPECT_EQ(analog[2], (std::pair<uint64_t, std::string>{20500, "r1.125"}));
  EXPECT_EQ(analog[33], (std::pair<uint64_t, std::string>{36000, "r5"}));

  // The same byte to a script that expects it, and to a serial EEPROM on the
  // same select pin, which takes it for an instruction it does not know.
  Write("S.TXT", "A5:3C\n");
  const Result scripted = Run(ZQSIM_BIN_DIR "/zqsim --run external --external X.BIN --time 100us --spi script=S.TXT"
                                            " --spi eeprom=SE.BIN");
  EXPECT_EQ(scripted.status, 1) << scripted.err;
  EXPECT_NE(scripted.err.find("SPI device 2 (serial EEPROM): unknown instruction $A5: ignored\n"), std::string::npos)
      << scripted.err;
  EXPECT_NE(scripted.err.find("zqsim: external EEPROM: nothing written\n"
                              "zqsim: SPI device 1 (script): 1 of its 1 bytes used\n"
                              "zqsim: SPI device 2 (serial EEPROM): nothing written\n"),
            std::string::npos)
      << scripted.err;
  EXPECT_EQ(Read("SE.BIN"), std::string(4096, '\xFF'));  // saved at the end
}

TEST_F(Application, StartsAndTheirErrors) {
  struct Case {
    const char* what;
    std::string eeprom;
    std::string pins;
    const char* arguments;
    int status;
    const char* reportLine;
  };
  const std::string waitForever = Image(0x200, 0xB600, {{0xB600, {0x3E}}});
  const Case cases[] = {
      {"internal start, WAI with I set", waitForever, "", "--run internal --eeprom E.BIN", 0,
       "zqsim: halted by WAI (no interrupt will come) at $B600\n"},
      {"the internal start is told", waitForever, "", "--run internal --eeprom E.BIN", 0,
       "zqsim: loaded: application in the internal EEPROM, started at $B600\n"},
      {"an endless loop meets the step limit", Image(0x200, 0xB600, {{0xB600, {0x20, 0xFE}}}), "",
       "--run internal --eeprom E.BIN --steps 500", 0, "zqsim: stopped after 500 instructions (--steps)\n"},
      {"a malformed pins file", waitForever, "1ms PA0 1\n2ms PQ 1\n", "--run internal --eeprom E.BIN --pins P.TXT", 2,
       "zqsim: P.TXT line 2: unknown pin PQ (PA0 to PE7, IRQ, XIRQ, RESET)\n"},
      {"no pins file", waitForever, "", "--run internal --eeprom E.BIN --pins NONE.TXT", 2, "zqsim: cannot read NONE.TXT"},
      {"a waveform file that cannot be created", waitForever, "", "--run internal --eeprom E.BIN --vcd /no/such/P.VCD",
       2, "zqsim: cannot create /no/such/P.VCD: No such file or directory\n"},
      {"a waveform on a full disk", waitForever, "", "--run internal --eeprom E.BIN --vcd /dev/full", 2,
       "zqsim: cannot write /dev/full\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("E.BIN", c.eeprom);
    if (!c.pins.empty()) Write("P.TXT", c.pins);
    const Result r = Run(std::string(ZQSIM_BIN_DIR "/zqsim ") + c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.reportLine), std::string::npos) << r.err;
  }
}

// S-records as zqtran writes them: `code` in records of at most 16 bytes, an S9 at the end.
std::string SRecords(std::initializer_list<testing::Placed> code) {
  std::string text = "S00600004844521B\r\n";
  char record[80];
  for (const testing::Placed& p : code) {
    for (size_t first = 0; first < p.bytes.size(); first += 16) {
      const size_t count = std::min<size_t>(16, p.bytes.size() - first);
      const unsigned address = p.address + first;
      unsigned sum = count + 3 + (address >> 8) + (address & 0xFF);
      int n = std::snprintf(record, sizeof record, "S1%02X%04X", static_cast<unsigned>(count + 3), address);
      for (size_t k = 0; k < count; ++k) {
        sum += p.bytes[first + k];
        n += std::snprintf(record + n, sizeof record - static_cast<size_t>(n), "%02X", p.bytes[first + k]);
      }
      std::snprintf(record + n, sizeof record - static_cast<size_t>(n), "%02X\r\n", ~sum & 0xFF);
      text += record;
    }
  }
  return text + "S9030000FC\r\n";
}

// A memory image may be the S-record file itself: its bytes on an erased
// EEPROM (or, for --boot, on RAM), never written back; a byte outside that
// memory is refused at its line. A file missing for --run is an error.
TEST_F(Application, SRecordFilesAsMemoryImages) {
  struct Case {
    const char* what;
    std::string file;
    const char* arguments;
    int status;
    const char* reportLine;
  };
  const std::string waitAtStart = SRecords({{0xB600, {0x3E}}});
  const Case cases[] = {
      {"the internal EEPROM", waitAtStart, "--run internal --eeprom P.REC", 0,
       "zqsim: halted by WAI (no interrupt will come) at $B600\n"},
      {"lower case and LF alone", "s10400003ebd\nS9030000FC\n", "--boot P.REC", 0,
       "zqsim: loaded: boot image P.REC, 256 bytes loaded at $0000\n"},
      {"the external EEPROM with its reset vector", SRecords({{0x9000, {0x8E, 0x00, 0xFF, 0x3E}}, {0xFFFE, {0x90, 0x00}}}),
       "--run external --external P.REC", 0, "zqsim: halted by WAI (no interrupt will come) at $9003\n"},
      {"a boot program", SRecords({{0x0000, {0x01, 0x3E}}}), "--boot P.REC", 0,
       "zqsim: halted by WAI (no interrupt will come) at $0001\n"},
      {"a byte outside the internal EEPROM", SRecords({{0xB7FE, {0x01}}, {0xB7FF, {0x01, 0x3E}}}),
       "--run internal --eeprom P.REC", 2,
       "zqsim: P.REC:3: bytes at $B7FF-$B800 lie outside the memory at $B600-$B7FF\n"},
      {"a byte outside RAM", SRecords({{0x00FF, {0x01, 0x3E}}}), "--boot P.REC", 2,
       "zqsim: P.REC:2: bytes at $00FF-$0100 lie outside the memory at $0000-$00FF\n"},
      {"a program for the external EEPROM given as the internal one", SRecords({{0x8000, {0x3E}}}),
       "--run internal --eeprom P.REC", 2, "zqsim: P.REC:2: bytes at $8000-$8000 lie outside the memory at $B600-$B7FF\n"},
      {"a checksum error", "S00600004844521B\nS104B600003E\n", "--run internal --eeprom P.REC", 2,
       "zqsim: P.REC:2: checksum error\n"},
      {"a line that is no record", waitAtStart + "junk\n", "--run internal --eeprom P.REC", 2,
       "zqsim: P.REC:4: not an S-record\n"},
      {"a raw image that begins with S1 stays raw", Image(0x200, 0xB600, {{0xB600, {'S', '1', 0x8E, 0x00, 0xFF, 0x3E}}}),
       "--run internal --eeprom P.REC", 0, "zqsim: halted by WAI (no interrupt will come) at $B605\n"},
      {"a raw image of another size", std::string(240, '\x01'), "--run internal --eeprom P.REC", 2,
       "zqsim: P.REC holds 240 bytes, not 512, and is no S-record file\n"},
      {"a missing file with --run", "", "--run internal --eeprom NONE.BIN", 2,
       "zqsim: cannot read NONE.BIN: no such file (--run starts the program from it)\n"},
      {"a missing external file with --run", waitAtStart, "--run internal --eeprom P.REC --external NONE.BIN", 2,
       "zqsim: cannot read NONE.BIN: no such file (--run starts the program from it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("P.REC", c.file);
    const Result r = Run(std::string(ZQSIM_BIN_DIR "/zqsim ") + c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.reportLine), std::string::npos) << r.err;
    // The program file stays as zqtran wrote it; a missing one is not made.
    EXPECT_EQ(Read("P.REC"), c.file);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/NONE.BIN"));
  }
}

// The input file keeps the receiver busy and an echo keeps the transmitter
// busy up to the end: the run still ends at the time given, not after the
// character on the wire.
TEST_F(Application, TheTimeLimitHoldsWhileTheInputIsSent) {
  const std::vector<uint8_t> echo = {
      0x86, 0x30, 0xB7, 0x10, 0x2B,  // LDAA #$30, STAA BAUD: 9600 baud
      0x86, 0x0C, 0xB7, 0x10, 0x2D,  // LDAA #TE+RE, STAA SCCR2
      0xB6, 0x10, 0x2E, 0x84, 0x20, 0x27, 0xF9,  // LOOP LDAA SCSR, ANDA #RDRF, BEQ LOOP
      0xB6, 0x10, 0x2F, 0xB7, 0x10, 0x2F, 0x20, 0xF1,  // LDAA SCDR, STAA SCDR, BRA LOOP
  };
  Write("X.BIN", Image(0x8000, 0x8000, {{0x8000, echo}, {0xFFFE, {0x80, 0x00}}}));
  Write("IN.TXT", std::string(100, 'x'));
  const Result r = Run(ZQSIM_BIN_DIR "/zqsim --run external --external X.BIN --input IN.TXT --time 10ms");
  EXPECT_EQ(r.status, 0) << r.err;
  // A character takes 1.04 ms at 9600 baud: 9 arrive in 10 ms, the 9th echo is still on the wire.
  EXPECT_EQ(r.out, std::string(8, 'x'));
  // The last instruction may end a few cycles after the limit, no more.
  const size_t at = r.err.find("zqsim: simulated time: 10.00");
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zqsim: stopped after 10.00"), std::string::npos) << r.err;
}

// With --port the SCI talks to whatever opens the link: here the test, at
// 9600 baud, to a program that echoes from its SCI interrupt and otherwise
// waits in WAI (zqsim sleeps on the line meanwhile).
TEST_F(Application, TheSciTalksToWhatOpensTheLink) {
  const std::vector<uint8_t> echo = {0x8E, 0x00, 0xFF, 0xCE, 0x10, 0x00, 0x86, 0x30, 0xA7, 0x2B, 0x86, 0x2C, 0xA7, 0x2D,
                                     0x0E, 0x3E, 0x20, 0xFD};
  const std::vector<uint8_t> handler = {0xCE, 0x10, 0x00, 0xA6, 0x2E, 0xA6, 0x2F, 0x1F, 0x2E, 0x80, 0xFC, 0xA7, 0x2F, 0x3B};
  Write("X.BIN", Image(0x8000, 0x8000, {{0x8000, echo}, {0x8100, handler}, {0xFFD6, {0x81, 0x00}}, {0xFFFE, {0x80, 0x00}}}));
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder_.c_str()) != 0) _exit(127);
    const int err = open("ERR.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    execl(ZQSIM_BIN_DIR "/zqsim", "zqsim", "--run", "external", "--external", "X.BIN", "--port", "LINE", nullptr);
    _exit(127);
  }
  const std::string link = folder_ + "/LINE";
  for (int i = 0; i < 200 && !std::filesystem::is_symlink(link); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios settings{};
  tcgetattr(fd, &settings);
  cfmakeraw(&settings);
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
  tcsetattr(fd, TCSANOW, &settings);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  std::string echoed;
  for (int i = 0; i < 50 && echoed.size() < 3; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[8];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) echoed.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(echoed, "abc");
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read("ERR.TXT");
  EXPECT_NE(Read("ERR.TXT").find("zqsim: interrupts taken: SCI 3\nzqsim: interrupted\nzqsim: no faults\n"), std::string::npos)
      << Read("ERR.TXT");
}

}  // namespace
}  // namespace zqsim

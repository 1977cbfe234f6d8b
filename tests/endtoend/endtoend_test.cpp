// The whole chain on this machine: zqtran assembles a program, zqsim plays the
// chip in bootstrap mode behind a pseudo-terminal and runs the real
// ZQBURNER.BOO, and the real romput downloads and verifies over that line with
// its answers piped in. The EEPROM files zqsim keeps are then compared with
// the S-records byte for byte, and zqsim must report no fault.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
const std::string kBin = ZQ_BIN_DIR;
const std::string kFixtures = ZQ_ENDTOEND_DIR;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The data bytes of the S1 records of an S-record file, by address.
std::map<uint16_t, uint8_t> DataBytes(const std::string& records) {
  std::map<uint16_t, uint8_t> bytes;
  std::istringstream lines(records);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("S1", 0) != 0) continue;
    auto byteAt = [&](size_t i) { return static_cast<uint8_t>(std::stoi(line.substr(2 + 2 * i, 2), nullptr, 16)); };
    const int count = byteAt(0);
    uint16_t address = static_cast<uint16_t>(byteAt(1) << 8 | byteAt(2));
    for (int i = 3; i < count; ++i) bytes[address++] = byteAt(i);
  }
  return bytes;
}

// zqsim serving a pseudo-terminal in the scratch folder, its report on a pipe.
class Simulator {
 public:
  explicit Simulator(const std::string& folder) : folder_(folder) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeFds[1], 2);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      close(pipeFds[0]);
      const std::string zqsim = kBin + "/zqsim";
      execl(zqsim.c_str(), "zqsim", "--port", (folder + "/ttyZQ").c_str(), "--eeprom",
            (folder + "/INTERNAL.BIN").c_str(), "--external", (folder + "/EXTERNAL.BIN").c_str(), nullptr);
      _exit(127);
    }
    close(pipeFds[1]);
    report_ = pipeFds[0];
    for (int i = 0; i < 500 && !fs::exists(fs::symlink_status(Link())); ++i) usleep(10'000);
  }
  ~Simulator() {
    if (pid_ > 0) Stop();
  }
  std::string Link() const { return folder_ + "/ttyZQ"; }

  /// Waits (at most 10 s) until zqsim's report holds `text`.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  /// Ends zqsim as Ctrl-C would; its exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    while (ReadSome(10'000)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(report_);
    return ExitStatus(status);
  }
  const std::string& Report() const { return text_; }

 private:
  bool ReadSome(int timeoutMs) {
    pollfd p{report_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(report_, buffer, sizeof buffer);
    if (n <= 0) return false;
    text_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  std::string folder_;
  pid_t pid_ = -1;
  int report_ = -1;
  std::string text_;
};

struct LoaderRun {
  int status;
  std::string screen;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zq-endtoend-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    fs::copy_file(kBin + "/ZQBURNER.BOO", folder_ + "/ZQBURNER.BOO");
    for (const char* name : {"INTPROG.ASC", "EXTPROG.ASC", "MIXED.ASC"})
      fs::copy_file(kFixtures + "/" + name, folder_ + "/" + name);
    chip_ = std::make_unique<Simulator>(folder_);
    ASSERT_TRUE(fs::exists(fs::symlink_status(chip_->Link())));
  }
  void TearDown() override {
    chip_.reset();
    fs::remove_all(folder_);
  }

  std::string Assemble(const std::string& name) {
    const std::string command = "cd " + folder_ + " && " + kBin + "/zqtran " + name + ".ASC </dev/null >/dev/null";
    EXPECT_EQ(ExitStatus(std::system(command.c_str())), 0) << name;
    return ReadFile(folder_ + "/" + name + ".REC");
  }

  // Runs romput on channel 1 with echo, the operation and the file; waits
  // until zqsim has ended the session (and saved its EEPROM files).
  LoaderRun Load(char operation, const std::string& file) {
    const std::string command = "cd " + folder_ + " && printf '1\\nY\\n" + operation + "\\n" + file +
                                "\\n' | ROMPUT_COM1=" + chip_->Link() + " " + kBin + "/romput >LOADER.TXT 2>&1";
    const int status = ExitStatus(std::system(command.c_str()));
    ++sessions_;
    EXPECT_TRUE(chip_->WaitFor("session " + std::to_string(sessions_) + " ended")) << chip_->Report();
    return {status, ReadFile(folder_ + "/LOADER.TXT")};
  }

  std::string Memory(const char* name) { return ReadFile(folder_ + "/" + name); }

  void ExpectNoFault() {
    EXPECT_EQ(chip_->Stop(), 0);
    EXPECT_NE(chip_->Report().find("zqsim: no faults\n"), std::string::npos) << chip_->Report();
  }

  std::string folder_;
  std::unique_ptr<Simulator> chip_;
  int sessions_ = 0;
};

// The times (ns) at which `pin` of a VCD file changes after its initial values.
std::vector<uint64_t> PinChanges(const std::string& text, const std::string& pin) {
  std::istringstream vcd(text);
  std::string id;
  std::vector<uint64_t> changes;
  uint64_t now = 0;
  bool dumped = false;
  for (std::string line; std::getline(vcd, line);) {
    if (line.starts_with("$var wire 1 ") && line.ends_with(" " + pin + " $end")) id = line.substr(12, line.find(' ', 12) - 12);
    if (line.starts_with('#')) now = std::stoull(line.substr(1));
    if (line == "$end") dumped = true;
    if (dumped && !id.empty() && (line == "0" + id || line == "1" + id)) changes.push_back(now);
  }
  return changes;
}

// The examples with their include files; ZQ4729.INC comes from beside the tables.
void CopyExample(const std::string& name, const std::string& folder) {
  fs::copy_file(kFixtures + "/../../examples/" + name + ".ASC", folder + "/" + name + ".ASC");
  fs::copy_file(kFixtures + "/../../examples/BOARD.INC", folder + "/BOARD.INC", fs::copy_options::skip_existing);
}

// Every byte of `memory` (starting at `base`) holds the record's byte, or $FF
// where no record puts one.
void ExpectHolds(const std::string& memory, uint16_t base, size_t size, const std::map<uint16_t, uint8_t>& bytes) {
  ASSERT_EQ(memory.size(), size);
  for (size_t i = 0; i < size; ++i) {
    const auto it = bytes.find(static_cast<uint16_t>(base + i));
    const uint8_t expected = it == bytes.end() ? 0xFF : it->second;
    ASSERT_EQ(static_cast<uint8_t>(memory[i]), expected) << "at $" << std::hex << base + i;
  }
}

TEST_F(EndToEnd, InternalDownloadThenVerifyWithAndWithoutADifference) {
  const std::string records = Assemble("INTPROG");
  const auto bytes = DataBytes(records);
  ASSERT_GT(bytes.size(), 30u);

  const LoaderRun download = Load('I', "INTPROG.REC");
  EXPECT_EQ(download.status, 0) << download.screen;
  EXPECT_NE(download.screen.find("Starting download of <INTPROG.REC> to: Internal Eeprom\n"), std::string::npos);
  EXPECT_NE(download.screen.find("\nDownload Complete\n"), std::string::npos) << download.screen;
  ExpectHolds(Memory("INTERNAL.BIN"), 0xB600, 512, bytes);

  const LoaderRun verify = Load('V', "INTPROG.REC");
  EXPECT_EQ(verify.status, 0) << verify.screen;
  EXPECT_NE(verify.screen.find("Download Complete\n 0  error(s) found\n"), std::string::npos) << verify.screen;

  // One data byte of the file changed: the report names the byte found.
  std::string changed = records;
  const size_t line = changed.find("\nS1") + 1;
  const size_t digits = line + 8;  // S1, count, address: the first data byte
  const std::string original = changed.substr(digits, 2);
  changed.replace(digits, 2, original == "00" ? "01" : "00");
  std::ofstream(folder_ + "/CHANGED.REC", std::ios::binary) << changed;
  const LoaderRun differs = Load('V', "CHANGED.REC");
  EXPECT_EQ(differs.status, 1) << differs.screen;
  EXPECT_NE(differs.screen.find(changed.substr(line, 10) + ":" + (original[0] == '0' ? original.substr(1) : original)),
            std::string::npos)
      << differs.screen;
  EXPECT_NE(differs.screen.find("Download Complete\n 1  error(s) found\n"), std::string::npos) << differs.screen;
  ExpectNoFault();
}

TEST_F(EndToEnd, ExternalDownloadThenVerify) {
  const auto bytes = DataBytes(Assemble("EXTPROG"));
  const LoaderRun download = Load('X', "EXTPROG.REC");
  EXPECT_EQ(download.status, 0) << download.screen;
  EXPECT_NE(download.screen.find("to: External Eeprom\n"), std::string::npos);
  ExpectHolds(Memory("EXTERNAL.BIN"), 0x8000, 0x8000, bytes);
  ExpectHolds(Memory("INTERNAL.BIN"), 0xB600, 512, {});

  const LoaderRun verify = Load('V', "EXTPROG.REC");
  EXPECT_EQ(verify.status, 0) << verify.screen;
  EXPECT_NE(verify.screen.find(" 0  error(s) found\n"), std::string::npos) << verify.screen;
  ExpectNoFault();
}

TEST_F(EndToEnd, RecordsOutsideTheChosenMemoryAreSkipped) {
  Assemble("MIXED");
  EXPECT_EQ(Load('I', "MIXED.REC").status, 0);
  ExpectHolds(Memory("INTERNAL.BIN"), 0xB600, 512, {{0xB7F0, 0x44}, {0xB7F1, 0x55}, {0xB7F2, 0x66}});
  ExpectHolds(Memory("EXTERNAL.BIN"), 0x8000, 0x8000, {});

  EXPECT_EQ(Load('X', "MIXED.REC").status, 0);
  ExpectHolds(Memory("EXTERNAL.BIN"), 0x8000, 0x8000,
              {{0x9000, 0x77}, {0x9001, 0x88}, {0x9002, 0x99}, {0xBF40, 0xAA}});
  ExpectHolds(Memory("INTERNAL.BIN"), 0xB600, 512, {{0xB7F0, 0x44}, {0xB7F1, 0x55}, {0xB7F2, 0x66}});

  const LoaderRun verify = Load('V', "MIXED.REC");
  EXPECT_EQ(verify.status, 0) << verify.screen;
  EXPECT_NE(verify.screen.find(" 0  error(s) found\n"), std::string::npos) << verify.screen;
  ExpectNoFault();
}

}  // namespace

// The example application: assembled, downloaded into the external EEPROM,
// then started by its reset vector for 100 ms with a line's worth of input.
// PA6 changes every 10 ms from the output compare 2 interrupt, and what
// arrives comes back from the SCI interrupt.
TEST_F(EndToEnd, TheTimerExampleRunsFromTheExternalEeprom) {
  CopyExample("TIMER", folder_);
  Assemble("TIMER");
  const LoaderRun download = Load('X', "TIMER.REC");
  EXPECT_EQ(download.status, 0) << download.screen;
  ExpectNoFault();

  std::ofstream(folder_ + "/HELLO.TXT") << "hello";
  const std::string command = "cd " + folder_ + " && " + kBin +
                              "/zqsim --run external --external EXTERNAL.BIN --time 100ms --input HELLO.TXT"
                              " --vcd TIMER.VCD >ECHO.TXT 2>RUN.TXT";
  EXPECT_EQ(ExitStatus(std::system(command.c_str())), 0) << ReadFile(folder_ + "/RUN.TXT");
  EXPECT_EQ(ReadFile(folder_ + "/ECHO.TXT"), "hello");
  const std::string report = ReadFile(folder_ + "/RUN.TXT");
  EXPECT_NE(report.find("zqsim: interrupts taken: OC2 9, SCI 5\n"), std::string::npos) << report;
  EXPECT_NE(report.find("zqsim: no faults\n"), std::string::npos) << report;

  const std::string convert = "cd " + folder_ + " && vcd2fst TIMER.VCD TIMER.FST >FST.TXT 2>&1";
  EXPECT_EQ(ExitStatus(std::system(convert.c_str())), 0);
  const std::vector<uint64_t> changes = PinChanges(ReadFile(folder_ + "/TIMER.VCD"), "PA6");
  ASSERT_EQ(changes.size(), 10u);
  for (size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(changes[i], 10'000'000u * (i + 1));
}

// SENSOR against a ramp of 0 V to 5 V over 100 ms on PE0: every 10 ms it
// sends the average of four conversions to a shift register. The ramp rises
// 25 uV a cycle, under a fifth of a step across a sequence of 128 cycles, so
// each average is round(255 x V / 5 V) at the send: V = 5 V x t / 100 ms for
// t = 10.175 ms (0.509 V: 25.9), 20.177 ms (1.009 V: 51.4), ... The first tick
// comes 20 000 cycles after the set-up read TCNT, at 175 us, the sends 1 to 4 us after it.
TEST_F(EndToEnd, TheSensorExampleSendsTheRampToTheShiftRegister) {
  CopyExample("SENSOR", folder_);
  Assemble("SENSOR");
  const LoaderRun download = Load('X', "SENSOR.REC");
  EXPECT_EQ(download.status, 0) << download.screen;
  ExpectNoFault();

  std::ofstream(folder_ + "/RAMP.TXT") << "0ms-100ms PE0 0V-5V\n";
  const std::string command = "cd " + folder_ + " && " + kBin +
                              "/zqsim --run external --external EXTERNAL.BIN --time 100ms --pins RAMP.TXT"
                              " --spi shift --vcd SENSOR.VCD 2>RUN.TXT";
  EXPECT_EQ(ExitStatus(std::system(command.c_str())), 0) << ReadFile(folder_ + "/RUN.TXT");
  EXPECT_NE(ReadFile(folder_ + "/RUN.TXT").find("zqsim: no faults\n"), std::string::npos);
  const std::string convert = "cd " + folder_ + " && vcd2fst SENSOR.VCD SENSOR.FST >FST.TXT 2>&1";
  EXPECT_EQ(ExitStatus(std::system(convert.c_str())), 0);

  std::istringstream vcd(ReadFile(folder_ + "/SENSOR.VCD"));
  std::string id;
  uint64_t now = 0;
  bool dumped = false;
  std::vector<std::pair<uint64_t, int>> sends;
  for (std::string line; std::getline(vcd, line);) {
    if (line.starts_with("$var wire 8 ") && line.ends_with(" SR1 [7:0] $end")) id = line.substr(12, line.find(' ', 12) - 12);
    if (line.starts_with('#')) now = std::stoull(line.substr(1));
    if (line == "$end") dumped = true;
    if (dumped && !id.empty() && line.starts_with('b') && line.ends_with(" " + id))
      sends.emplace_back(now, std::stoi(line.substr(1, 8), nullptr, 2));
  }
  const int expected[] = {26, 51, 77, 102, 128, 153, 179, 204, 230};
  ASSERT_EQ(sends.size(), std::size(expected));
  for (size_t i = 0; i < sends.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sends[i].second, expected[i]);
    EXPECT_GE(sends[i].first, 10'000'000u * (i + 1) + 175'000);
    EXPECT_LE(sends[i].first, 10'000'000u * (i + 1) + 179'000);
  }
}

// BLINK from the internal EEPROM: PA6, an output, changes every 500015 E
// cycles (250.0075 ms at 2 MHz), as its comments count them: 12 cycles from
// LOOP to the store, 250 waits of 2000, the branch back.
TEST_F(EndToEnd, TheBlinkExampleTogglesAnOutputWithThePeriodItsCommentsState) {
  CopyExample("BLINK", folder_);
  Assemble("BLINK");
  const LoaderRun download = Load('I', "BLINK.REC");
  EXPECT_EQ(download.status, 0) << download.screen;
  ExpectNoFault();
  const std::string source = ReadFile(folder_ + "/BLINK.ASC");
  EXPECT_NE(source.find("every 500015 E cycles"), std::string::npos) << source;
  const std::string command = "cd " + folder_ + " && " + kBin +
                              "/zqsim --run internal --eeprom INTERNAL.BIN --time 1100ms --vcd BLINK.VCD 2>RUN.TXT";
  EXPECT_EQ(ExitStatus(std::system(command.c_str())), 0) << ReadFile(folder_ + "/RUN.TXT");
  const std::vector<uint64_t> changes = PinChanges(ReadFile(folder_ + "/BLINK.VCD"), "PA6");
  ASSERT_EQ(changes.size(), 5u) << ReadFile(folder_ + "/RUN.TXT");
  for (size_t i = 1; i < changes.size(); ++i) EXPECT_EQ(changes[i] - changes[i - 1], 500015u * 500u) << i;
}

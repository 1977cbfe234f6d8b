// romput --read against zqsim boards running the real ZQREADER, and the
// production line's serial numbers and log: the round trip bit for bit, a read
// stopped, a board that falls silent, a line that damages records, and
// serial numbers shared by runs at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/loader/run_romput.h"
#include "tests/loader/test_target.h"
#include "tests/loader/zqsim_board.h"
#include "tests/support/far_end_line.h"

namespace zq::testing {
namespace {

// Data at both ends of the internal EEPROM: four bytes from $B600 and $AA $55 at $B7FE-$B7FF, 6 B
// in all. The serial number tests rely on these places: $B7FE and $B602 hold file data, $B700 is
// free.
const std::string kInternal = "S107B6001122334498\r\nS105B7FEAA5546\r\nS9030000FC\r\n";
// Data at the edges of the external memory: $8000, $B5FF just below the internal EEPROM, $B800
// just above it, and $FFFF. A slip at either border of the gap shows as a wrong byte.
const std::string kExternal = "S1078000010203046E\r\nS104B5FF5AED\r\nS105B800778843\r\nS104FFFFEE0F\r\nS9030000FC\r\n";

// Standard input is empty, so romput meets end of file at once if it asks anything. A run of more
// than 120 s is killed and gives ExitStatus -1.
RomputRun Romput(const ScratchFolder& folder, const std::vector<std::string>& arguments) {
  return RunRomput(folder.Path(), "", {}, 120, arguments);
}

/// The bytes an S-record file sets, by address.
std::map<uint32_t, uint8_t> FileBytes(const std::string& text) {
  std::map<uint32_t, uint8_t> bytes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The S9 end record is passed over. Checksums are not compared, and when two records set the
    // same address the later one wins.
    if (!line.starts_with("S1")) continue;
    // Pair i of the digits after the record type: pair 0 is the count, pairs 1 and 2 are the
    // address, high byte first.
    auto byte = [&](size_t i) { return static_cast<uint8_t>(std::stoi(line.substr(2 + 2 * i, 2), nullptr, 16)); };
    size_t count = byte(0);
    uint32_t address = byte(1) << 8 | byte(2);
    // The count covers address, data and checksum, so the data are pairs 3 to count - 1.
    // S107B6001122334498 has count 7: pairs 3 to 6 put $11 $22 $33 $44 at $B600 to $B603, and pair
    // 7 is the checksum.
    for (size_t i = 3; i < count; ++i) bytes[address++] = byte(i);
  }
  return bytes;
}

/// Programs `records` into a fresh zqsim board and waits until it is back in bootstrap mode.
void Program(const ScratchFolder& folder, ZqsimBoard& board, const char* memory, const std::string& records) {
  folder.Write("PROG.REC", records);
  RomputRun run = Romput(folder, {"-q", "-p", board.Link(), "-m", memory, "PROG.REC"});
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  // Sessions are counted for each board, so `session 1` fits only a board that has had no run yet.
  // Without the wait the next run could start before the board can take a boot image again.
  ASSERT_TRUE(board.WaitFor("session 1 ended"));
}

// Compares the file read in three ways: each address with the simulator's EEPROM files, the number
// of addresses, and the programmed data with the records. The last catches a programming run that
// stored nothing, which the first two would not notice.
TEST(ReadBack, BothMemoriesAndARangeComeBackBitForBit) {
  struct Case {
    const char* memory;
    const std::string& records;
    std::vector<std::string> range;
    uint32_t first, last;  // what FILE covers
    const char* shown;
  };
  const Case kCases[] = {
      {"internal", kInternal, {}, 0xB600, 0xB7FF, "512 B from the internal EEPROM"},
      {"internal", kInternal, {"--range", "$B7F0-$B7FF"}, 0xB7F0, 0xB7FF, "16 B from the internal EEPROM"},
      {"external", kExternal, {}, 0x8000, 0xFFFF, "31.5 KiB from the external EEPROM"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.memory) + (c.range.empty() ? "" : " " + c.range[1]));
    ScratchFolder folder;
    ZqsimBoard board(folder.Path(), "board");
    Program(folder, board, c.memory, c.records);
    std::vector<std::string> arguments = {"-p", board.Link(), "-m", c.memory, "--read", "-o", "OUT.REC"};
    arguments.insert(arguments.end(), c.range.begin(), c.range.end());
    RomputRun run = Romput(folder, arguments);
    ASSERT_EQ(run.ExitStatus, 0) << run.Output;
    std::string output = WithoutTimes(run.Output);
    // The comparison ends at `board: read, `; how the closing line goes on is left open.
    EXPECT_TRUE(output.starts_with("board: boot: ZQREADER.BOO, 257 B\nboard: read: OUT.REC, " + std::string(c.shown) +
                                   "\nboard: read, "))
        << output;
    ASSERT_TRUE(board.WaitFor("session 2 ended"));
    // Stopped before its files are read, so that the simulator cannot be changing them meanwhile.
    board.Stop();
    // Every byte of the range, as the simulated EEPROMs hold it after programming.
    std::string internal = ReadFile(board.InternalFile()), external = ReadFile(board.ExternalFile());
    std::map<uint32_t, uint8_t> read = FileBytes(ReadFile(folder.Path() + "/OUT.REC"));
    bool isInternal = std::string(c.memory) == "internal";
    size_t expected = 0;
    for (uint32_t address = c.first; address <= c.last; ++address) {
      bool inInternal = address >= 0xB600 && address < 0xB800;
      // An external read leaves out the internal EEPROM's 512 addresses: 32768 - 512 = 32256
      // bytes, the 31.5 KiB of the message.
      if (inInternal != isInternal) continue;
      ++expected;
      uint8_t value = inInternal ? internal[address - 0xB600] : external[address - 0x8000];
      // Asked with contains first, because operator[] would add a missing address with the value 0
      // and upset the size check below.
      ASSERT_TRUE(read.contains(address)) << std::hex << address;
      EXPECT_EQ(read[address], value) << std::hex << address;
    }
    // Equal sizes show that the file sets no address beyond the expected ones, such as one in the
    // gap of an external read.
    EXPECT_EQ(read.size(), expected);
    // With the range $B7F0-$B7FF only $AA $55 are left to compare; the data at $B600 lie outside
    // it.
    for (auto [address, value] : FileBytes(c.records)) {
      if (address >= c.first && address <= c.last) {
        EXPECT_EQ(read[address], value) << std::hex << address;
      }
    }
    // The file read verifies against the board it came from (the external one takes long: left out).
    if (!isInternal) continue;
    // A new simulator with the same folder and name: the verification passes only if it takes up
    // the EEPROM contents that the stopped one left.
    ZqsimBoard again(folder.Path(), "board");
    RomputRun verify = Romput(folder, {"-q", "-p", again.Link(), "--verify-only", "OUT.REC"});
    EXPECT_EQ(verify.ExitStatus, 0) << verify.Output;
  }
}

// With 32 bytes a record, the 512 bytes make 16 records, of which 14 hold only $FF and drop out. A
// record with another byte in it stays whole, its $FF bytes included. The count $23 is 35: 2
// address bytes, 32 data bytes and the checksum.
TEST(ReadBack, SkipErasedLeavesOutTheRecordsOfOnlyFF) {
  ScratchFolder folder;
  ZqsimBoard board(folder.Path(), "board");
  Program(folder, board, "internal", kInternal);
  RomputRun run = Romput(folder, {"-q", "-p", board.Link(), "--read", "--skip-erased", "-o", "OUT.REC"});
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(ReadFile(folder.Path() + "/OUT.REC"),
            "S123B60011223344FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF98\r\n"
            "S123B7E0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFAA5564\r\n"
            "S9030000FC\r\n");
}

/// romput started in the background, its output on a pipe.
struct Background {
  pid_t Pid = -1;
  int Output = -1;
  // Everything read so far. WaitFor appends to it, so a text split over two reads is still found.
  std::string Text;

  // The words are taken by value because argv needs writable characters that stay alive up to the
  // fork.
  Background(const ScratchFolder& folder, std::vector<std::string> arguments) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string program = ROMPUT_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child only redirects its output, changes folder and starts romput. If that fails it
    // leaves with _exit, which neither runs the test program's exit handlers nor writes out its
    // buffered output a second time.
    Pid = ::fork();
    if (Pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(fds[1], STDERR_FILENO);
      if (::chdir(folder.Path().c_str()) != 0) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // With the write end closed in the parent, a read reports the end of the output once romput is
    // gone.
    Output = fds[0];
  }
  /// Waits at most 60 s until the output holds `text`.
  bool WaitFor(const std::string& text) {
    // 600 turns of at most 100 ms make the 60 s. A turn that brings output counts too, so the wait
    // may be shorter.
    for (int i = 0; i < 600 && Text.find(text) == std::string::npos; ++i) {
      struct pollfd wanted {Output, POLLIN, 0};
      if (::poll(&wanted, 1, 100) <= 0) continue;
      char buffer[1024];
      ssize_t got = ::read(Output, buffer, sizeof buffer);
      // The output has ended without the text: the loop condition has already searched all that
      // was read before.
      if (got <= 0) return false;
      Text.append(buffer, static_cast<size_t>(got));
    }
    return Text.find(text) != std::string::npos;
  }
  // Call it once, as it reaps the child and closes the pipe. It returns the raw status for
  // WIFSIGNALED and the like. It reads nothing, so what romput prints after the last WaitFor has
  // to fit in the pipe's buffer.
  int Wait() {
    int status = 0;
    ::waitpid(Pid, &status, 0);
    ::close(Output);
    return status;
  }
};

TEST(ReadBack, AStoppedReadLeavesTheEarlierFileAndNoOther) {
  ScratchFolder folder;
  folder.Write("OUT.REC", "earlier\r\n");
  // At full speed the read could be over, and OUT.REC replaced, before the signal arrives.
  ZqsimBoard board(folder.Path(), "board", true);  // at the line's real pace: 32 KiB take a minute
  Background romput(folder, {"-p", board.Link(), "-m", "external", "--read", "-o", "OUT.REC"});
  // This line shows that the read has begun; the pause after it lets the read get under way before
  // the signal.
  ASSERT_TRUE(romput.WaitFor("board: read: OUT.REC")) << romput.Text;
  ::usleep(300'000);
  ::kill(romput.Pid, SIGINT);
  int status = romput.Wait();
  // romput has to die of SIGINT rather than exit with a status of its own, so that a calling shell
  // can tell it was interrupted.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(ReadFile(folder.Path() + "/OUT.REC"), "earlier\r\n");
  std::set<std::string> names;
  // Looks for leftovers named after the output file, such as a partial copy with an ending added.
  // Files with other names, the simulator's among them, do not count.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("OUT")) names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"OUT.REC"}));
}

TEST(ReadBack, ABoardThatFallsSilentLeavesNoFile) {
  // The test target answers the boot image and echoes the request, then says nothing more.
  ScratchFolder folder;
  folder.Write("ZQREADER.BOO", FixtureBootImage());
  folder.Write("OLD.REC", "earlier\r\n");
  // Once with a file that does not exist and must not appear, once with one that does and must
  // keep its contents.
  for (const char* output : {"NEW.REC", "OLD.REC"}) {
    TestTarget target;
    RomputRun run = RunRomput(folder.Path(), "", {"ROMPUT_COM1=" + target.DevicePath()}, 60,
                              {"-q", "--reply-timeout", "100", "--read", "-o", output});
    EXPECT_EQ(run.Output,
              "COM1 (" + target.DevicePath() + "): Communication breakdown: Read aborted (no reply, 5 times)\n");
    EXPECT_EQ(run.ExitStatus, 2);
    target.Stop();
    // The request gives the internal EEPROM as $B600 and $B800, the end being one past the last
    // address $B7FF. Only these first ten characters are compared.
    EXPECT_EQ(target.Record().Received.substr(0, 10), "\rIB600B800");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/NEW.REC"));
  EXPECT_EQ(ReadFile(folder.Path() + "/OLD.REC"), "earlier\r\n");
}

/// Between romput and a zqsim board: passes everything on, at the speed romput set, and damages
/// the first `damage` records from the board that start with `prefix` (one digit changed).
class DamagingLine {
 public:
  // The board is opened before the thread starts, because Pass uses both ends from its first turn.
  DamagingLine(const std::string& boardLink, std::string prefix, int damage)
      : line_(test_lines::OpenFarEndLine()), prefix_(std::move(prefix)), damage_(damage) {
    board_ = ::open(boardLink.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    thread_ = std::thread([this] { Pass(); });
  }
  ~DamagingLine() {
    stop_ = true;
    // The thread must be gone before the descriptors are closed, or it could go on using closed
    // ones. It sees stop_ soon, as its poll waits at most 5 ms.
    thread_.join();
    ::close(board_);
    for (int fd : {line_.Master, line_.Slave}) ::close(fd);
    test_lines::RemoveDeviceLink(line_.DevicePath);
  }
  const std::string& DevicePath() const { return line_.DevicePath; }
  int Damaged() const { return damaged_; }

 private:
  // Copies the speed romput set on its end of the line to the board's end. Equal speeds return
  // early, so the board's settings are touched only after a change.
  void FollowSpeed() {
    struct termios loader {}, board {};
    if (::tcgetattr(line_.Slave, &loader) != 0 || ::tcgetattr(board_, &board) != 0) return;
    if (cfgetospeed(&loader) == cfgetospeed(&board)) return;
    ::cfmakeraw(&board);
    ::cfsetispeed(&board, cfgetospeed(&loader));
    ::cfsetospeed(&board, cfgetospeed(&loader));
    ::tcsetattr(board_, TCSANOW, &board);
  }
  // One thread carries both directions. A failed or short write ends it, and from then on the line
  // is silent for romput.
  void Pass() {
    // The characters since the last `S`, kept from one read to the next because a record may
    // arrive in pieces.
    std::string record;
    while (!stop_) {
      FollowSpeed();
      struct pollfd fds[2] = {{line_.Master, POLLIN, 0}, {board_, POLLIN, 0}};
      // The short limit brings the loop back to stop_ and to the speed even when nothing arrives.
      if (::poll(fds, 2, 5) <= 0) continue;
      uint8_t buffer[256];
      if (fds[0].revents & POLLIN) {
        ssize_t got = ::read(line_.Master, buffer, sizeof buffer);
        // romput may have changed the speed since the top of the loop, and these bytes must reach
        // the board at the new one.
        FollowSpeed();
        if (got > 0 && ::write(board_, buffer, static_cast<size_t>(got)) != got) return;
      }
      if (fds[1].revents & POLLIN) {
        ssize_t got = ::read(board_, buffer, sizeof buffer);
        for (ssize_t i = 0; i < got; ++i) {
          record += static_cast<char>(buffer[i]);
          // Hexadecimal digits contain no `S`, so within the records this letter marks a start.
          if (buffer[i] == 'S') record = "S";
          // The eleventh character is a data digit of an S1 record: '0' and '1' swapped keeps it a digit.
          if (record.size() == 11 && record.starts_with(prefix_) && damaged_ < damage_) {
            // For S123B620 the address ends at the eighth character, so the eleventh is the high
            // digit of the second data byte: $FF at $B621 becomes $0F. The sum falls by $F0, so
            // the checksum should be $16 while the record still carries $26, as the test's message
            // says.
            buffer[i] = buffer[i] == '0' ? '1' : '0';
            // Counts transmissions: the same record sent again is damaged and counted again until
            // damage_ is reached.
            ++damaged_;
          }
        }
        if (got > 0 && ::write(line_.Master, buffer, static_cast<size_t>(got)) != got) return;
      }
    }
  }

  // The slave end stays open for the life of this object. On Linux reads from the master fail once
  // nobody holds the slave, as after romput has closed the device.
  test_lines::FarEndLine line_;
  int board_ = -1;
  std::string prefix_;
  int damage_;
  // Atomic because the test may ask for it while the thread is still running.
  std::atomic<int> damaged_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// With two damaged transmissions the third attempt succeeds. With 100 the fifth attempt is the
// last: the read fails and the earlier file stays.
TEST(ReadBack, ADamagedRecordIsAskedForAgainAFewTimes) {
  struct Case {
    int damage;
    int status;
    const char* output;
  };
  const Case kCases[] = {
      {2, 0, "read, 512 B in T\n"},
      {100, 2, "Communication breakdown: Read aborted (checksum $26, should be $16 at $B620, 5 times)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.damage);
    ScratchFolder folder;
    folder.Write("OUT.REC", "earlier\r\n");
    ZqsimBoard board(folder.Path(), "board");
    Program(folder, board, "internal", kInternal);
    // Put in after programming, which went to the board directly, so only the read passes through
    // it.
    DamagingLine line(board.Link(), "S123B620", c.damage);
    RomputRun run = Romput(folder, {"-q", "-p", line.DevicePath(), "--read", "-o", "OUT.REC"});
    // For a port given as a path, the message names it by the last part of that path.
    std::string name = line.DevicePath().substr(line.DevicePath().rfind('/') + 1);
    EXPECT_EQ(WithoutTimes(run.Output), name + ": " + c.output);
    EXPECT_EQ(run.ExitStatus, c.status);
    // Each damaged transmission uses up one attempt: both of the 2, but only 5 of the 100 allowed.
    EXPECT_EQ(line.Damaged(), std::min(c.damage, 5));
    std::string file = ReadFile(folder.Path() + "/OUT.REC");
    if (c.status == 0) {
      EXPECT_EQ(FileBytes(file).size(), 512u);
      EXPECT_EQ(FileBytes(file)[0xB620], 0xFF);
    } else {
      EXPECT_EQ(file, "earlier\r\n");
    }
  }
}

// Expects one JSON object a line. Any other line makes parse throw, which fails the test; a file
// that cannot be read gives no lines, which the callers' size checks catch.
std::vector<nlohmann::json> LogLines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream text(ReadFile(path));
  std::string line;
  while (std::getline(text, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The numbers follow the order of the -p options: b1 gets 1000 and b4 gets 1003.
TEST(ProductionLine, FourBoardsGetTheirOwnSerialNumbersVerifiedLoggedAndReadBackWhole) {
  ScratchFolder folder;
  folder.Write("PROG.REC", kInternal);
  std::vector<std::unique_ptr<ZqsimBoard>> boards;
  // --serial-overwrite is needed because PROG.REC sets the two bytes at $B7FE as well.
  std::vector<std::string> arguments = {"-q", "--serial", "$B7FE=1000", "--serial-overwrite", "--verify",
                                        "--log",  "RUN.LOG"};
  for (const char* name : {"b1", "b2", "b3", "b4"}) {
    boards.push_back(std::make_unique<ZqsimBoard>(folder.Path(), name));
    arguments.insert(arguments.end(), {"-p", boards.back()->Link()});
  }
  arguments.push_back("PROG.REC");
  RomputRun run = Romput(folder, arguments);
  ASSERT_EQ(run.ExitStatus, 0) << run.Output;
  // Read back, one file a board: each holds its number at $B7FE, high byte first.
  for (auto& board : boards) ASSERT_TRUE(board->WaitFor("session 1 ended"));
  // %p becomes the last part of the port's path and %n the board's number, so the first file is
  // BOARD-b1-1.REC.
  std::vector<std::string> read = {"-q", "--read", "-o", "BOARD-%p-%n.REC"};
  for (auto& board : boards) read.insert(read.end(), {"-p", board->Link()});
  RomputRun back = Romput(folder, read);
  ASSERT_EQ(back.ExitStatus, 0) << back.Output;
  for (size_t i = 0; i < boards.size(); ++i) {
    std::string name = "BOARD-b" + std::to_string(i + 1) + "-" + std::to_string(i + 1) + ".REC";
    std::map<uint32_t, uint8_t> expected;
    // Starts from an erased EEPROM, lays the file's bytes over it and then the serial number,
    // which must win over $AA $55. Comparing whole maps also finds missing and surplus addresses.
    for (uint32_t address = 0xB600; address < 0xB800; ++address) expected[address] = 0xFF;
    for (auto [address, value] : FileBytes(kInternal)) expected[address] = value;
    expected[0xB7FE] = 0x03;
    // 1000 is $03E8 and 1003 is $03EB, so the high byte is $03 on all four boards.
    expected[0xB7FF] = static_cast<uint8_t>(0xE8 + i);  // 1000 + i
    EXPECT_EQ(FileBytes(ReadFile(folder.Path() + "/" + name)), expected) << name;
  }
  std::vector<nlohmann::json> lines = LogLines(folder.Path() + "/RUN.LOG");
  ASSERT_EQ(lines.size(), 4u);
  std::set<uint64_t> serials;
  for (const nlohmann::json& line : lines) {
    EXPECT_EQ(line["memory"], "internal");
    EXPECT_EQ(line["operation"], "program-verify");
    EXPECT_EQ(line["file"], "PROG.REC");
    EXPECT_EQ(line["result"], "ok");
    // 42 is the length of the three records without line ends, 18 + 14 + 10 characters; the total
    // is 341.
    EXPECT_EQ(line["bytes"], 257 + 42 + 42);  // the boot image, then the file twice
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_TRUE(line["seconds"].is_number());
    serials.insert(line["serial"].get<uint64_t>());
    std::string port = line["port"];
    uint64_t serial = line["serial"];
    // Ties the number to its port, whatever the order of the lines: 1000 - 999 = 1, so that port
    // must end in b1.
    EXPECT_EQ(port.substr(port.size() - 2), "b" + std::to_string(serial - 999));
    // The CRC-32 of $11 $22 $33 $44 and the serial number in place of $AA $55 (zlib's crc32).
    const char* kCrcs[] = {"D2B84723", "A5BF77B5", "3CB6260F", "4BB11699"};
    EXPECT_EQ(line["crc32"], kCrcs[serial - 1000]);
  }
  EXPECT_EQ(serials, (std::set<uint64_t>{1000, 1001, 1002, 1003}));
}

// Each run has two working boards with a port that does not exist between them. Together they use
// four numbers and write six log lines.
TEST(ProductionLine, TwoRunsAtOnceShareTheSerialFileAndAFailedBoardUsesNoNumber) {
  ScratchFolder folder;
  folder.Write("PROG.REC", kInternal);
  folder.Write("NEXT", "41\n");
  std::vector<std::unique_ptr<ZqsimBoard>> boards;
  for (const char* name : {"a1", "a2", "c1", "c2"}) boards.push_back(std::make_unique<ZqsimBoard>(folder.Path(), name));
  std::string missing = folder.Path() + "/missing";
  auto arguments = [&](size_t first) {
    std::vector<std::string> words = {"-q", "--serial", "B700,4", "--serial-file", "NEXT", "--log", "RUN.LOG",
                                      "-p", boards[first]->Link(), "-p", missing, "-p", boards[first + 1]->Link(),
                                      "PROG.REC"};
    return words;
  };
  // Each thread fills only its own result, and both are joined before the results are read, so no
  // lock is needed.
  RomputRun first, second;
  std::thread one([&] { first = Romput(folder, arguments(0)); });
  std::thread two([&] { second = Romput(folder, arguments(2)); });
  one.join();
  two.join();
  EXPECT_EQ(first.ExitStatus, 2) << first.Output;  // the missing port
  EXPECT_EQ(second.ExitStatus, 2) << second.Output;
  // The four boards took 41 to 44, which leaves 45 as the next. Had the two missing ports used
  // numbers too, it would be 47.
  EXPECT_EQ(ReadFile(folder.Path() + "/NEXT"), "45\n") << first.Output << second.Output;
  std::vector<nlohmann::json> lines = LogLines(folder.Path() + "/RUN.LOG");
  ASSERT_EQ(lines.size(), 6u);
  // A multiset keeps duplicates, so a number given to two boards shows up as such.
  std::multiset<uint64_t> serials;
  for (const nlohmann::json& line : lines) {
    // A port that cannot be opened still gets its log line, with a null serial and the reason as
    // the result.
    if (line["port"] == missing) {
      EXPECT_TRUE(line["serial"].is_null());
      EXPECT_TRUE(line["result"].get<std::string>().starts_with("Can't open ")) << line;
      continue;
    }
    EXPECT_EQ(line["result"], "ok");
    serials.insert(line["serial"].get<uint64_t>());
  }
  EXPECT_EQ(serials, (std::multiset<uint64_t>{41, 42, 43, 44}));
  // Each board holds the number its log line names, as 4 bytes at $B700.
  for (auto& board : boards) board->Stop();
  // Which board gets which number depends on timing, so each is checked against its own log line.
  for (const nlohmann::json& line : lines) {
    if (line["serial"].is_null()) continue;
    std::string port = line["port"];
    std::string eeprom = ReadFile(port + ".INT");
    ASSERT_EQ(eeprom.size(), 512u);
    uint64_t serial = line["serial"];
    // $B700 lies $100 into the EEPROM, which starts at $B600. The number is stored high byte
    // first: 41 gives 0, 0, 0, 41.
    EXPECT_EQ(eeprom.substr(0x100, 4), std::string({0, 0, 0, static_cast<char>(serial)})) << port;
  }
}

// On Linux each write to /dev/full fails for lack of space. The board is still programmed and
// reported, with the 4 + 2 data bytes of the file; the lost log line shows in the message and the
// status.
TEST(ProductionLine, ALogLineThatCannotBeWrittenEndsTheRunWithStatus2) {
  ScratchFolder folder;
  folder.Write("ZQBURNER.BOO", FixtureBootImage());
  folder.Write("PROG.REC", kInternal);
  TestTarget target;
  RomputRun run = RunRomput(folder.Path(), "", {"ROMPUT_COM1=" + target.DevicePath()}, 60,
                            {"-q", "--log", "/dev/full", "PROG.REC"});
  target.Stop();
  EXPECT_EQ(WithoutTimes(run.Output), "romput: cannot write the log /dev/full: No space left on device\nCOM1 (" +
                                          target.DevicePath() + "): programmed, 6 B in T\n");
  EXPECT_EQ(run.ExitStatus, 2);
}

TEST(ReadBack, RefusedBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  // A serial number without a width takes 2 bytes: B602 covers $B602-$B603, inside the file's
  // first four bytes, and B7FF reaches $B800, one past the EEPROM. With two ports, 65535 from LAST
  // would be followed by 65536, which needs more than 2 bytes.
  const Case kCases[] = {
      {{"--read"}, "romput: --read needs -o FILE\n"},
      {{"--read", "-o", "O.REC", "PROG.REC"},
       "romput: --read takes no FILE (\"PROG.REC\"); name the output with -o FILE\n"},
      {{"--read", "-o", "O.REC", "-p", "COM2"},
       "romput: with several ports, -o needs %p (the port) or %n (the board's number)\n"},
      {{"--read", "-o", "O%q.REC"},
       "romput: option -o takes %p (the port), %n (the board's number) or %%, not \"%q\"\n"},
      {{"--read", "-o", "O.REC", "--range", "$B700-$B6FF"},
       "romput: option --range takes FIRST-LAST, two hexadecimal addresses in order, not \"$B700-$B6FF\"\n"},
      {{"--read", "-o", "O.REC", "--range", "$B700-$B800"},
       "romput: --range $B700-$B800 lies outside the internal EEPROM ($B600-$B7FF)\n"},
      {{"--read", "-o", "O.REC", "--verify"}, "romput: --read excludes --verify and --verify-only\n"},
      {{"--read", "-o", "O.REC", "--serial", "B7FE=1"}, "romput: --read excludes the serial number options\n"},
      {{"-o", "O.REC", "PROG.REC"}, "romput: -o goes with --read\n"},
      {{"--serial", "B7FE", "PROG.REC"},
       "romput: --serial needs ADDR=FIRST, or --serial-file to keep the next number\n"},
      {{"--serial-file", "NEXT", "PROG.REC"}, "romput: --serial-file needs --serial ADDR[,WIDTH]\n"},
      {{"--serial", "B7FE=1,3", "PROG.REC"},
       "romput: option --serial takes ADDR=FIRST[,WIDTH] (ADDR hexadecimal, WIDTH 2 or 4), not \"B7FE=1,3\"\n"},
      {{"--serial", "B602=1", "PROG.REC"},
       "romput: the serial number at $B602-$B603 overlaps the file's data at $B602 (--serial-overwrite replaces it)\n"},
      {{"--serial", "B7FF=1", "PROG.REC"},
       "romput: the serial number at $B7FF-$B800 lies outside the internal EEPROM ($B600-$B7FF)\n"},
      {{"--serial", "B700", "--serial-file", "EMPTY", "PROG.REC"},
       "romput: the serial file EMPTY: holds no number; give the first with --serial ADDR=FIRST\n"},
      {{"--log", "FOLDER", "PROG.REC"}, "romput: cannot write the log FOLDER: Is a directory\n"},
      {{"--read", "-o", "NOWHERE/O.REC"}, "romput: Can't write NOWHERE/O.REC: No such file or directory\n"},
      {{"--read", "-o", "FOLDER"}, "romput: Can't write FOLDER: Is a directory\n"},
      {{"--read", "-o", "FOLDER/"}, "romput: Can't write FOLDER/: Is a directory\n"},
      {{"--log", "PIPE", "PROG.REC"}, "romput: cannot write the log PIPE: a pipe that no program reads\n"},
      {{"--serial", "B700", "--serial-file", "PIPE", "PROG.REC"}, "romput: the serial file PIPE: is no regular file\n"},
      {{"-p", "COM2", "--serial", "B700", "--serial-file", "LAST", "PROG.REC"},
       "romput: 2 serial numbers from 65535 do not fit in 2 bytes\n"},
      {{"--serial", "B700", "--serial-file", "MISSING", "PROG.REC"},
       "romput: the serial file MISSING: No such file or directory; give the first with --serial ADDR=FIRST\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    ScratchFolder folder;
    folder.Write("ZQBURNER.BOO", FixtureBootImage());
    folder.Write("ZQREADER.BOO", FixtureBootImage());
    folder.Write("PROG.REC", kInternal);
    folder.Write("EMPTY", "");
    folder.Write("LAST", "65535\n");
    std::filesystem::create_directory(folder.Path() + "/FOLDER");
    // Opening a named pipe for writing normally blocks while nobody reads it. A romput that hung
    // there would be killed after 60 s and fail the status check.
    ASSERT_EQ(::mkfifo((folder.Path() + "/PIPE").c_str(), 0600), 0);
    TestTarget target;
    std::vector<std::string> arguments = c.arguments;
    // COM1 is put in front in every case, so a case with its own `-p COM2` has two ports.
    arguments.insert(arguments.begin(), {"-p", "COM1"});
    RomputRun run = RunRomput(folder.Path(), "", {"ROMPUT_COM1=" + target.DevicePath(), "ROMPUT_COM2=/dev/null"}, 60,
                              arguments);
    target.Stop();
    std::string error = c.error;
    // The usage text is expected after errors in the command line itself, not after those about
    // files, the log or the place of a serial number. Words in the message decide, so a new case
    // must fit these patterns: `--serial-file` counts as usage, `serial file` with a space does
    // not.
    bool usage = error.find(".REC:") == std::string::npos && error.find("serial number at") == std::string::npos &&
                 error.find("serial file") == std::string::npos && error.find("log") == std::string::npos &&
                 error.find("do not fit") == std::string::npos &&
                 error.find("Can't write") == std::string::npos;
    EXPECT_EQ(run.Output, error + (usage ? "usage: romput [OPTIONS] FILE   (no arguments: the dialogue)\n"
                                           "       romput --read [OPTIONS] -o FILE\n"
                                         : ""));
    EXPECT_EQ(run.ExitStatus, 2);
    TargetRecord record = target.Record();
    // The joined text is empty only if each of the three parts is, so not one byte reached the
    // target.
    EXPECT_EQ(record.BeforeBoot + record.BootImage + record.Received, "");
    // A refused run must not create the serial file it looked for.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/MISSING"));
  }
}

}  // namespace
}  // namespace zq::testing

// romput from the command line against zqsim boards (one link each) and the
// test target: programming and verifying both EEPROMs, many ports at once with
// the table, and every refusal before anything is sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/loader/run_romput.h"
#include "tests/loader/test_target.h"
#include "tests/loader/zqsim_board.h"
#include "tests/support/far_end_line.h"

namespace zq::testing {
namespace {

// Two records for each EEPROM, with an end record.
const std::string kInternal = "S0030000FC\r\nS107B6001122334498\r\nS105B7FEAA5546\r\nS9030000FC\r\n";
// The last data record worked out: $04 + $FF + $FF + $EE = $2F0, and the complement of $F0 is $0F.
// The two records touch the first and the last address of the external EEPROM, and their data make
// 5 bytes.
const std::string kExternal = "S1078000010203046E\r\nS104FFFFEE0F\r\nS9030000FC\r\n";

// Runs with no typed input and no ROMPUT_COMn setting, so the ports in arguments have to be given
// by path.
RomputRun Romput(const ScratchFolder& folder, const std::vector<std::string>& arguments) {
  return RunRomput(folder.Path(), "", {}, 60, arguments);
}

// records is a reference, so the string must outlive the case; the cases here bind it to the two
// constants above. bytes maps an address to the value expected there after programming.
struct MemoryCase {
  const char* memory;
  const std::string& records;
  const char* shown;
  const char* total;
  std::map<uint16_t, uint8_t> bytes;
};

TEST(Script, ProgramsAndVerifiesEitherEepromInOneRun) {
  const MemoryCase kCases[] = {
      {"internal", kInternal, "6 B to the internal EEPROM", "6 B",
       {{0xB600, 0x11}, {0xB601, 0x22}, {0xB602, 0x33}, {0xB603, 0x44}, {0xB7FE, 0xAA}, {0xB7FF, 0x55}}},
      {"external", kExternal, "5 B to the external EEPROM", "5 B",
       {{0x8000, 0x01}, {0x8001, 0x02}, {0x8002, 0x03}, {0x8003, 0x04}, {0xFFFF, 0xEE}}},
  };
  for (const MemoryCase& c : kCases) {
    SCOPED_TRACE(c.memory);
    ScratchFolder folder;
    folder.Write("PROG.REC", c.records);
    ZqsimBoard board(folder.Path(), "board");
    RomputRun run = Romput(folder, {"-p", board.Link(), "-m", c.memory, "--verify", "PROG.REC"});
    std::string size = c.records == kInternal ? "6 B" : "5 B";
    // 257 B is the whole boot file, the leading $FF and 256 bytes. The program sizes count data
    // bytes only: 4 + 2 for the internal records, 4 + 1 for the external ones.
    EXPECT_EQ(WithoutTimes(run.Output), "board: boot: ZQBURNER.BOO, 257 B\n"
                                        "board: program: PROG.REC, " + std::string(c.shown) + "\n"
                                        "board: verify: PROG.REC, " + size + "\n"
                                        "board: verified: 0 error(s)\n"
                                        "board: programmed and verified, " + c.total + " in T\n");
    EXPECT_EQ(run.ExitStatus, 0);
    // Waits for the simulator to see the end of the session before stopping it, or the report
    // below could lack it.
    EXPECT_TRUE(board.WaitFor("session 1 ended"));
    std::string report = board.Stop();
    // The verify's handshake on the open line is no new session.
    EXPECT_NE(report.find("1 boot image(s) of 256 bytes received, 1 session(s) ended"), std::string::npos) << report;
    EXPECT_NE(report.find("no faults"), std::string::npos) << report;
    std::string internal = ReadFile(board.InternalFile()), external = ReadFile(board.ExternalFile());
    ASSERT_EQ(internal.size(), 512u);
    ASSERT_EQ(external.size(), 0x8000u);
    for (auto [address, value] : c.bytes) {
      // The external file runs from $8000 to $FFFF, so $B600 to $B7FF would fall inside it as well
      // and has to be tested for first. $B7FE is offset 510 of the internal file, $FFFF offset
      // $7FFF of the external one. uint8_t keeps a char such as $AA from comparing as negative.
      uint8_t found = address >= 0xB600 && address <= 0xB7FF ? internal[address - 0xB600] : external[address - 0x8000];
      EXPECT_EQ(found, value) << std::hex << address;
    }
  }
}

TEST(Script, AByteChangedInTheEepromIsOneDifference) {
  ScratchFolder folder;
  folder.Write("PROG.REC", kInternal);
  std::string file;
  {
    // The block ends the first board before its file is changed; the second board, of the same
    // name, then starts from the changed file.
    ZqsimBoard board(folder.Path(), "board");
    EXPECT_EQ(Romput(folder, {"-p", board.Link(), "--verify", "-q", "PROG.REC"}).ExitStatus, 0);
    board.Stop();
    file = board.InternalFile();
  }
  std::string eeprom = ReadFile(file);
  // Offset 2 is $B602, programmed with $33. This one byte makes the single difference expected
  // below.
  eeprom[2] = 0x30;
  folder.Write("board.INT", eeprom);
  ZqsimBoard board(folder.Path(), "board");
  // --verify-only leaves the EEPROM as it is; programming first would repair the byte. A
  // difference gives exit status 1, while the refusals and failed ports in the other tests give 2.
  RomputRun run = Romput(folder, {"-p", board.Link(), "--verify-only", "-q", "PROG.REC"});
  EXPECT_EQ(WithoutTimes(run.Output), "board: verified: 1 error(s)\nboard: 1 difference, 6 B in T\n");
  EXPECT_EQ(run.ExitStatus, 1);
}

TEST(Script, FivePortsAtOnceOneMissingOneSilentOneNotInBootstrapMode) {
  ScratchFolder folder;
  folder.Write("PROG.REC", kInternal);
  ZqsimBoard first(folder.Path(), "first"), second(folder.Path(), "second");
  TargetBehaviour silent, other;
  // SilentFrom counts from the first byte after the boot image, so this board takes the boot
  // program and then leaves the handshake unanswered.
  silent.SilentFrom = 0;
  other.WrongBootEchoFrom = 10;
  TestTarget mute(silent), notReset(other);
  std::string nothing = folder.Path() + "/nothing";
  // 300 ms without an answer is enough to give up the silent board, so it does not hold up the run
  // for long.
  RomputRun run = RunRomput(folder.Path(), "", {"ROMPUT_COM3=" + notReset.DevicePath()}, 60,
                            {"-q", "--reply-timeout", "300", "-p", first.Link(), "-p", nothing, "-p",
                             mute.DevicePath(), "-p", "COM3", "-p", second.Link(), "PROG.REC"});
  std::string muteName = mute.DevicePath().substr(mute.DevicePath().rfind('/') + 1);
  struct Row {
    std::string port, result, bytes;
  };
  // The rows stand in the order of the -p options, whichever port finishes first.
  const Row kRows[] = {
      {"port", "result", "bytes"},
      {"first", "programmed", "6 B"},
      {"nothing", "Can't open " + nothing + ": no such device", "0 B"},
      {muteName, "Communication breakdown: Download aborted (no reply to the handshake)", "0 B"},
      {"COM3 (" + notReset.DevicePath() + ")",
       "Can't send ZQBURNER.BOO to " + notReset.DevicePath() + ": not in bootstrap mode (reset the board, check the mode pins)",
       "0 B"},
      {"second", "programmed", "6 B"},
  };
  size_t portWidth = 0, resultWidth = 0;
  for (const Row& row : kRows) {
    portWidth = std::max(portWidth, row.port.size());
    resultWidth = std::max(resultWidth, row.result.size());
  }
  // With several boards the table is all: their results come once, at the end.
  std::string expected;
  for (const Row& row : kRows) {
    std::string port = row.port, result = row.result, bytes = row.bytes;
    // Cells are padded to the widest of their column, heading included, and bytes to a fixed 10,
    // with two blanks between columns. WithoutTimes puts T for the times, so the last column is
    // compared as that letter.
    port.resize(portWidth, ' ');
    result.resize(resultWidth, ' ');
    bytes.resize(10, ' ');
    expected += port + "  " + result + "  " + bytes + "  " + (row.port == "port" ? "time" : "T") + "\n";
  }
  EXPECT_EQ(WithoutTimes(run.Output), expected);
  EXPECT_EQ(notReset.Record().Received, "");
  // One failed port is enough for status 2, even though two boards were programmed.
  EXPECT_EQ(run.ExitStatus, 2);
  // The failures beside them must not have stopped the two good boards: both hold the first record
  // at offset 0 and the second at offset 510, which is $B7FE.
  for (ZqsimBoard* board : {&first, &second}) {
    board->Stop();
    std::string internal = ReadFile(board->InternalFile());
    ASSERT_EQ(internal.size(), 512u);
    EXPECT_EQ(internal.substr(0, 4), "\x11\x22\x33\x44");
    EXPECT_EQ(internal.substr(510), "\xAA\x55");
  }
}

TEST(Script, ABoardThatDoesNotEchoTheBootProgramIsNotInBootstrapMode) {
  ScratchFolder folder;
  folder.Write("ZQBURNER.BOO", FixtureBootImage());
  folder.Write("PROG.REC", kInternal);
  test_lines::FarEndLine line = test_lines::OpenFarEndLine();
  RomputRun run = Romput(folder, {"-q", "--reply-timeout", "1", "-p", line.DevicePath, "PROG.REC"});
  std::string name = line.DevicePath.substr(line.DevicePath.rfind('/') + 1);
  EXPECT_EQ(run.Output, name + ": Can't send ZQBURNER.BOO to " + line.DevicePath +
                            ": no echo from the bootstrap loader (bootstrap mode? RESET off?)\n");
  EXPECT_EQ(run.ExitStatus, 2);
  // Without a TestTarget to do it in its destructor, the test closes both ends and removes the
  // link itself.
  for (int fd : {line.Master, line.Slave}) ::close(fd);
  test_lines::RemoveDeviceLink(line.DevicePath);
}

// The bootstrap loader echoes each byte exactly; anything else answering is a board
// that was not reset (or has its mode pins wrong), and gets no more of the boot image.
TEST(Script, ABoardThatEchoesOtherBytesIsNotInBootstrapMode) {
  ScratchFolder folder;
  folder.Write("ZQBURNER.BOO", FixtureBootImage());
  folder.Write("PROG.REC", kInternal);
  TargetBehaviour behaviour;
  // Bytes 1 to 100 are echoed right and the 101st wrong, so the refusal comes in the middle of the
  // boot image.
  behaviour.WrongBootEchoFrom = 100;
  TestTarget target(behaviour);
  RomputRun run = Romput(folder, {"-q", "-p", target.DevicePath(), "PROG.REC"});
  std::string name = target.DevicePath().substr(target.DevicePath().rfind('/') + 1);
  EXPECT_EQ(run.Output, name + ": Can't send ZQBURNER.BOO to " + target.DevicePath() +
                            ": not in bootstrap mode (reset the board, check the mode pins)\n");
  EXPECT_EQ(run.ExitStatus, 2);
  target.Stop();
  // No handshake, nothing programmed.
  EXPECT_EQ(target.Record().Received, "");
}

// One simulated board, three runs one after the other: each finds the chip reset
// into bootstrap mode, however soon it follows the last.
TEST(Script, RunsOneAfterTheOtherEachFindABoardInBootstrapMode) {
  ScratchFolder folder;
  folder.Write("PROG.REC", kInternal);
  ZqsimBoard board(folder.Path(), "board");
  for (int run = 1; run <= 3; ++run) {
    RomputRun result = Romput(folder, {"-q", "-p", board.Link(), "--verify", "PROG.REC"});
    EXPECT_EQ(result.ExitStatus, 0) << "run " << run << ": " << result.Output;
  }
  EXPECT_TRUE(board.WaitFor("session 3 ended"));
  std::string report = board.Stop();
  // Three sessions need three boot images: each run loads the board anew, while the verify inside
  // a run does not.
  EXPECT_NE(report.find("3 boot image(s) of 256 bytes received, 3 session(s) ended"), std::string::npos) << report;
  EXPECT_NE(report.find("no faults"), std::string::npos) << report;
}

TEST(Script, RefusedBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  const Case kCases[] = {
      {{"--bogus", "PROG.REC"}, "romput: unknown option --bogus\n"},
      {{"PROG.REC", "--memory"}, "romput: option --memory needs a value\n"},
      {{"-p", "COM1", "-p", "COM1", "PROG.REC"}, "romput: port COM1 given twice\n"},
      {{}, "romput: no FILE to download\n"},
      {{"BADSUM.REC"}, "BADSUM.REC:2: checksum $00, should be $98\n"},
      {{"-m", "external", "PROG.REC"},
       "PROG.REC:2: data byte at $B600 outside the external EEPROM ($8000-$FFFF without $B600-$B7FF)\n"},
      {{"--verify", "NOEND.REC"}, "NOEND.REC: no end record (S9), after which --verify starts the verify\n"},
      {{"-b", "SHORT.BOO", "PROG.REC"}, "romput: SHORT.BOO is no boot image (the byte $FF, then 256 bytes)\n"},
      {{"MISSING.REC"}, "romput: MISSING.REC: no such file\n"},
      // Checked on the file opened: a folder, a FIFO (not waited on for a writer), a device.
      {{"FOLDER.REC"}, "romput: FOLDER.REC: not a regular file\n"},
      {{"PIPE.REC"}, "romput: PIPE.REC: not a regular file\n"},
      {{"/dev/zero"}, "romput: /dev/zero: not a regular file\n"},
      {{"-p", "COM5", "PROG.REC"}, "romput: there is no COM5: the ports are COM1 to COM4, or a device such as /dev/ttyUSB0\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    ScratchFolder folder;
    folder.Write("ZQBURNER.BOO", FixtureBootImage());
    folder.Write("PROG.REC", kInternal);
    folder.Write("BADSUM.REC", "S0030000FC\r\nS107B6001122334400\r\n");
    folder.Write("NOEND.REC", "S107B6001122334498\r\n");
    folder.Write("SHORT.BOO", FixtureBootImage().substr(0, 200));
    std::filesystem::create_directory(folder.Path() + "/FOLDER.REC");
    ::mkfifo((folder.Path() + "/PIPE.REC").c_str(), 0666);
    TestTarget target;
    std::vector<std::string> arguments = c.arguments;
    // Gives the case a port that works, so that the refusal comes from the case's own arguments.
    arguments.insert(arguments.begin(), {"-p", "COM1"});
    // The case with COM1 twice brings both of its own and would have three with the added one. For
    // -p COM5 the second argument differs, so COM1 stays in front.
    if (c.arguments.size() > 1 && c.arguments[1] == "COM1") arguments.erase(arguments.begin(), arguments.begin() + 2);
    RomputRun run = RunRomput(folder.Path(), "", {"ROMPUT_COM1=" + target.DevicePath()}, 60, arguments);
    target.Stop();
    // Mistakes in the options are followed by the usage lines, complaints about a file are not.
    // The test tells them apart by the text: it starts with "romput: " and names no .REC or .BOO
    // file and no /dev/zero. COM5 gets the usage although its message names /dev/ttyUSB0.
    std::string usage = std::string(c.error).starts_with("romput: ") && std::string(c.error).find(".REC") == std::string::npos &&
                                std::string(c.error).find(".BOO") == std::string::npos &&
                                std::string(c.error).find("/dev/zero") == std::string::npos
                            ? "usage: romput [OPTIONS] FILE   (no arguments: the dialogue)\n"
                              "       romput --read [OPTIONS] -o FILE\n"
                            : "";
    EXPECT_EQ(run.Output, c.error + usage);
    EXPECT_EQ(run.ExitStatus, 2);
    TargetRecord record = target.Record();
    // The three strings together hold the bytes the target took before, during and after the boot,
    // so one stray byte fails the test.
    EXPECT_EQ(record.BeforeBoot + record.BootImage + record.Received, "");
  }
}

// A port that does not open is told at once, with nothing before it; a COMn port
// is named with the device it stands for.
TEST(Script, APortThatCannotBeOpenedIsAllThatIsShown) {
  ScratchFolder folder;
  folder.Write("ZQBURNER.BOO", FixtureBootImage());
  folder.Write("PROG.REC", kInternal);
  std::string nothing = folder.Path() + "/nothing";
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  const Case kCases[] = {
      {{"-p", nothing, "PROG.REC"}, "nothing: Can't open " + nothing + ": no such device\n"},
      {{"-p", "COM2", "PROG.REC"}, "COM2 (" + nothing + "): Can't open " + nothing + ": no such device\n"},
  };
  for (const Case& c : kCases) {
    // Both cases run with COM2 set, but only the second asks for it.
    RomputRun run = RunRomput(folder.Path(), "", {"ROMPUT_COM2=" + nothing}, 60, c.arguments);
    EXPECT_EQ(run.Output, c.output);
    EXPECT_EQ(run.ExitStatus, 2);
  }
}

TEST(Script, QuietEchoAndThePlainForm) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  // No case names a port, so romput takes COM1, which the environment points to the target.
  const Case kCases[] = {
      {{"-q", "PROG.REC"}, "COM1 (DEVICE): programmed, 6 B in T\n"},
      {{"--echo", "-q", "--verify-only", "PROG.REC"},
       "S0030000FC\nS107B6001122334498\nS105B7FEAA5546\nS9030000FC\nCOM1 (DEVICE): verified: 0 error(s)\n"
       "COM1 (DEVICE): verified, 6 B in T\n"},
      // The characters of the records are not the program's bytes.
      {{"PROG.REC"}, "COM1 (DEVICE): boot: ZQBURNER.BOO, 257 B\nCOM1 (DEVICE): program: PROG.REC, 6 B to the "
                     "internal EEPROM\nCOM1 (DEVICE): programmed, 6 B in T\n"},
  };
  for (const Case& c : kCases) {
    ScratchFolder folder;
    folder.Write("ZQBURNER.BOO", FixtureBootImage());
    folder.Write("PROG.REC", kInternal);
    TestTarget target;
    RomputRun run = RunRomput(folder.Path(), "", {"ROMPUT_COM1=" + target.DevicePath()}, 60, c.arguments);
    target.Stop();
    std::string output = c.output;
    // DEVICE marks the place of a path known only once the target is open. The loop replaces one
    // occurrence after another; the plain form has three.
    for (size_t at; (at = output.find("DEVICE")) != std::string::npos;) output.replace(at, 6, target.DevicePath());
    EXPECT_EQ(WithoutTimes(run.Output), output);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(target.Record().BootImage, FixtureBootImage().substr(1));
  }
}

TEST(Script, HelpListsEveryOptionAndVersionIsOneLine) {
  ScratchFolder folder;
  RomputRun help = Romput(folder, {"--help"});
  EXPECT_EQ(help.ExitStatus, 0);
  // The blank after --verify keeps --verify-only from passing for it.
  for (const char* option : {"-p, --port DEVICE", "-m, --memory", "--verify ", "--verify-only", "-b, --boot FILE",
                             "--echo", "-q, --quiet", "--reply-timeout MS", "--report-wait MS",
                             "--ignore-modem-lines", "--read", "-o, --output FILE", "--range FIRST-LAST",
                             "--skip-erased", "--serial ADDR=FIRST[,WIDTH]", "--serial-file FILE", "--serial-overwrite",
                             "--log FILE", "-h, --help", "-V, --version"})
    EXPECT_NE(help.Output.find(option), std::string::npos) << option;
  RomputRun version = Romput(folder, {"-V"});
  EXPECT_EQ(version.Output, "romput (ZQ4729 tools) 1.0.0\n");
  EXPECT_EQ(version.ExitStatus, 0);
}

TEST(Script, TheBootProgramIsFoundHereThenBesideTheProgramThenInstalled) {
  std::string other = FixtureBootImage();
  // A changed first data byte tells this image from the usual one, so a boot program picked up
  // from elsewhere would show in the record.
  other[1] = 'X';
  struct Case {
    const char* where;
    std::string sent;
  };
  const Case kCases[] = {{"ZQBURNER.BOO", other}, {"bin/ZQBURNER.BOO", other}, {"share/zq4729/zqburner.boo", other}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.where);
    ScratchFolder folder;
    std::string program = LoneRomput(folder);
    std::filesystem::create_directories(folder.Path() + "/share/zq4729");
    folder.Write(c.where, c.sent);
    folder.Write("PROG.REC", kInternal);
    for (bool dialogue : {false, true}) {
      // A TestTarget takes one boot image and then stays past the boot, so each run needs a new
      // one.
      TestTarget target;
      std::vector<std::string> arguments = dialogue ? std::vector<std::string>{} : std::vector<std::string>{"-q", "PROG.REC"};
      // The four lines answer the dialogue's questions on channel, echo, option and file name;
      // both kinds of run must send the same boot image.
      RomputRun run = RunRomput(folder.Path(), "1\nN\nI\nPROG.REC\n", {"ROMPUT_COM1=" + target.DevicePath()}, 60,
                                arguments, program);
      target.Stop();
      EXPECT_EQ(run.ExitStatus, 0) << run.Output;
      EXPECT_EQ(target.Record().BootImage, c.sent.substr(1)) << dialogue;
    }
  }
}

}  // namespace
}  // namespace zq::testing

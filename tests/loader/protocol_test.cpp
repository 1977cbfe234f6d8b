// romput against the test target over a pseudo-terminal: the real program,
// answers piped in, whole outputs compared.
#include <gtest/gtest.h>
#include <termios.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/loader/run_romput.h"
#include "tests/loader/test_target.h"
#include "tests/support/romput_banner.h"

namespace zq::testing {
namespace {

// Plays scripted dialogues with romput against a simulated board and compares the screen text, the
// exit status and the characters that reached the board. A case usually describes the board's
// conduct in a TargetBehaviour, builds a Bench from it, calls Run once and then reads the target's
// record. Run stops the target before it returns, so the record is read when the exchange is over.
// Questions supplies the opening that many transcripts share. The statuses expected are 0 for a
// completed run, 1 for a verify that found differences and 2 for a run that was stopped.
const std::string& kBanner = test_lines::kRomputBanner;
// What the target receives for THREE.REC: the three records joined, because line ends in the file
// are not sent.
const std::string kThreeRecords = "S1050000AABB95S1050002CCDD59S9030000FC";

/// The answers up to the file prompt, each on a line, and what the transcript shows of them.
std::string Questions(const char* echo, const char* option) {
  // The channel answer is fixed at 1, so cases that use another channel spell out their
  // transcript. The text stops before the file prompt because that prompt's wording depends on the
  // option.
  return kBanner + "Enter COM channel number (1/2/3/4):1\nDo you want echo to screen (Y/N):" + echo +
         "\nSelect Internal,eXternal or Verify EEPROM option (I/X/V):" + option + "\n";
}

// One folder and one target for a single run. The folder is declared first, so it outlives the
// target on destruction.
struct Bench {
  explicit Bench(TargetBehaviour behaviour = {}) : target(std::move(behaviour)) {
    folder.Write("ZQBURNER.BOO", FixtureBootImage());
    folder.Write("THREE.REC", ReadFixture("THREE.REC"));
  }
  // The environment is taken by value because the target's path is added to the caller's settings.
  // That path is known only once the target exists, so cases cannot write it down beforehand.
  RomputRun Run(const std::string& answers, std::vector<std::string> environment = {}) {
    environment.push_back("ROMPUT_COM1=" + target.DevicePath());
    RomputRun run = RunRomput(folder.Path(), answers, environment);
    // The target is stopped before the caller looks at its record, so assertions do not compare an
    // exchange still under way.
    target.Stop();
    return run;
  }
  ScratchFolder folder;
  TestTarget target;
};

TEST(Protocol, DownloadWithEchoShowsOneLinePerRecord) {
  Bench bench;
  RomputRun run = bench.Run("1\nY\nI\nTHREE.REC\n");
  EXPECT_EQ(run.Output, ReadFixture("download_echo.out"));
  EXPECT_EQ(run.ExitStatus, 0);
  TargetRecord record = bench.target.Record();
  // Stage 1: the boot image unchanged, at 1200 baud.
  EXPECT_EQ(record.BeforeBoot, "");
  // The fixture's first byte is left out of the comparison: BootImage is expected to begin with
  // the second.
  EXPECT_EQ(record.BootImage, FixtureBootImage().substr(1));
  // A loop over an empty list would pass without checking anything, so at least one recorded speed
  // is required first.
  ASSERT_FALSE(record.BootSpeeds.empty());
  for (speed_t speed : record.BootSpeeds) EXPECT_EQ(speed, B1200);
  // Stage 2: the handshake and the records back to back, at 9600 baud.
  EXPECT_EQ(record.Received, "\rI" + kThreeRecords);
  for (speed_t speed : record.LinkSpeeds) EXPECT_EQ(speed, B9600);
  // The port's settings are put back when it is closed.
  struct termios after = bench.target.LineSettings();
  // 38400 is neither of the speeds used for the two stages, so finding it here shows that neither
  // was left set on the port.
  EXPECT_EQ(cfgetospeed(&after), B38400);
}

TEST(Protocol, HandshakeNamesTheOperation) {
  struct Case {
    const char* option;
    const char* word;
    const char* tail;
  };
  // The option letter serves three times: as the answer, in the transcript and as the second
  // handshake character after the carriage return. Only the verify run adds an error count, even
  // when it is zero.
  const Case kCases[] = {
      {"I", "Internal", ""},
      {"X", "External", ""},
      {"V", "Verify", " 0  error(s) found\n"},
  };
  for (const Case& c : kCases) {
    Bench bench;
    RomputRun run = bench.Run(std::string("1\nN\n") + c.option + "\nTHREE.REC\n");
    // The verify prompt ends in a space and the download prompt does not; whole outputs are
    // compared, so the difference counts.
    std::string prompt = c.option[0] == 'V' ? "Enter filename to verify: " : "Enter filename to download:";
    EXPECT_EQ(run.Output, Questions("N", c.option) + prompt + "THREE.REC\nStarting download of <THREE.REC> to: " +
                              c.word + " Eeprom\n\nDownload Complete\n" + c.tail)
        << c.option;
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(bench.target.Record().Received, std::string("\r") + c.option + kThreeRecords);
  }
}

TEST(Protocol, VerifyReportsAreShownAndCounted) {
  TargetBehaviour behaviour;
  // Index 0 and 1 are the handshake; 2 is the first character of the file.
  behaviour.Reports = {{2 + 9, 0x41}, {2 + 24, 0x07}};
  Bench bench(behaviour);
  RomputRun run = bench.Run("1\nY\nV\nTHREE.REC\n");
  EXPECT_EQ(run.Output, Questions("Y", "V") +
                            "Enter filename to verify: THREE.REC\n"
                            "Starting download of <THREE.REC> to: Verify Eeprom\n"
                            "S1050000AA:41BB95\nS1050002CCD:7D59\nS9030000FC\n\nDownload Complete\n"
                            " 2  error(s) found\n");
  EXPECT_EQ(run.ExitStatus, 1);
}

TEST(Protocol, NoReplyToTheHandshakeIsABreakdownWithoutRestart) {
  TargetBehaviour behaviour;
  // Index 0 is the carriage return itself: the target records it but gives no answer, so the
  // option letter is never sent.
  behaviour.SilentFrom = 0;
  Bench bench(behaviour);
  RomputRun run = bench.Run("1\nN\nI\nTHREE.REC\n", {"ROMPUT_REPLY_TIMEOUT_MS=200"});
  // There is no "Starting download" line here, since that appears only after the handshake has
  // been answered.
  EXPECT_EQ(run.Output, Questions("N", "I") +
                            "Enter filename to download:THREE.REC\n\nCommunication breakdown: Download aborted\n");
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_EQ(bench.target.Record().Received, "\r");
}

TEST(Protocol, FailuresDuringTheTransferEndInTheBreakdown) {
  struct Case {
    const char* name;
    TargetBehaviour behaviour;
    std::string received;
  };
  TargetBehaviour silent;
  // Index 5 counts the two handshake characters, so it is the 5 of "S105". That character arrives
  // but gets no reply, which makes it the last one received.
  silent.SilentFrom = 5;
  TargetBehaviour late;
  // 400 ms against the 150 ms time-out set below: even the first handshake character fails.
  late.LateMicros = 400000;
  TargetBehaviour dropped;
  dropped.DropAt = 4;
  const Case kCases[] = {
      {"target falls silent", silent, "\rXS105"},
      {"replies later than the time-out", late, "\r"},
      {"line dropped", dropped, "\rXS10"},
  };
  for (const Case& c : kCases) {
    Bench bench(c.behaviour);
    RomputRun run = bench.Run("1\nY\nX\nTHREE.REC\n", {"ROMPUT_REPLY_TIMEOUT_MS=150"});
    std::string expected = Questions("Y", "X") + "Enter filename to download:THREE.REC\n";
    // More than two characters means that the handshake succeeded and records had begun. The echo
    // omits the two handshake characters and the last one, which was never confirmed: "\rXS105"
    // has 6 characters, so substr(2, 3) leaves "S10" on the screen.
    if (c.received.size() > 2) {
      expected += "Starting download of <THREE.REC> to: External Eeprom\n" + c.received.substr(2, c.received.size() - 3);
    }
    expected += "\nCommunication breakdown: Download aborted\n";
    EXPECT_EQ(run.Output, expected) << c.name;
    EXPECT_EQ(run.ExitStatus, 2) << c.name;
    EXPECT_EQ(bench.target.Record().Received, c.received) << c.name;
  }
}

TEST(Protocol, LateRepliesWithinTheTimeOutAreWaitedFor) {
  TargetBehaviour behaviour;
  // 20 ms for each reply, with romput's own time-out left in force. The 22 characters expected
  // below make over 400 ms of waiting in total, so the delay is met again and again, not just
  // once.
  behaviour.LateMicros = 20000;
  Bench bench(behaviour);
  bench.folder.Write("ONE.REC", "S1030000FC\r\nS9030000FC\r\n");
  RomputRun run = bench.Run("1\nN\nI\nONE.REC\n");
  EXPECT_EQ(run.ExitStatus, 0) << run.Output;
  EXPECT_EQ(bench.target.Record().Received, "\rIS1030000FCS9030000FC");
}

TEST(Protocol, FieldRulesDecideWhatIsSent) {
  Bench bench;
  const std::string longLine(300, 'L');
  // Leading spaces go and a comma splits a line, except inside quotes, which are themselves
  // removed. A leading tab and a trailing space are kept. The 300 L's are shown as 255 and 45 but
  // sent unbroken. The byte 0x1A ends the file, so S9JUNK is not sent; the S after it is no hex
  // digit and so ends the escape.
  bench.folder.Write("FIELDS.REC", "  S1,AB\r\n\"Q,R\"  ,X\r\n\tT x \n\n\r\n" + longLine + "\r\nS1030000FC\r\n\x1AS9JUNK\r\n");
  RomputRun run = bench.Run("1\nY\nI\nFIELDS.REC\n");
  EXPECT_EQ(run.Output, Questions("Y", "I") +
                            "Enter filename to download:FIELDS.REC\n"
                            "Starting download of <FIELDS.REC> to: Internal Eeprom\n"
                            "S1\nAB\nQ,R\nX\n\tT x \n\n" +
                            std::string(255, 'L') + "\n" + std::string(45, 'L') + "\nS1030000FC\n\nDownload Complete\n");
  EXPECT_EQ(bench.target.Record().Received, "\rIS1ABQ,RX\tT x " + longLine + "S1030000FC");
}

TEST(Protocol, EmptyFileAndCutOffLastLine) {
  {
    Bench bench;
    bench.folder.Write("EMPTY.REC", "");
    RomputRun run = bench.Run("1\nN\nI\nEMPTY.REC\n");
    // Nothing for the boot program to program: not sent, and the file question again.
    EXPECT_EQ(run.Output, Questions("N", "I") +
                              "Enter filename to download:EMPTY.REC\n"
                              "No S1 record in EMPTY.REC, nothing sent" + std::string(40, ' ') +
                              "\nEnter filename to download:\nromput: end of input at a question; run stopped\n");
    EXPECT_EQ(run.ExitStatus, 2);
    // Not even the handshake goes out for a refused file.
    EXPECT_EQ(bench.target.Record().Received, "");
  }
  {
    Bench bench;
    // The last line has no line end, so neither of its two characters is sent and the run breaks
    // down after S1AB. The valid first record is what gets the file past the check for an S1
    // record.
    bench.folder.Write("CUT.REC", "S1030000FC\r\nS1AB\r\nS9");
    RomputRun run = bench.Run("1\nY\nI\nCUT.REC\n");
    EXPECT_EQ(run.Output, Questions("Y", "I") +
                              "Enter filename to download:CUT.REC\n"
                              "Starting download of <CUT.REC> to: Internal Eeprom\nS1030000FC\nS1AB\n\n"
                              "Communication breakdown: Download aborted\n");
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_EQ(bench.target.Record().Received, "\rIS1030000FCS1AB");
  }
}

TEST(Protocol, EchoesOfTheBootImageStillComingAreNotTakenForReplies) {
  TargetBehaviour behaviour;
  // Echoes held back by 2 ms can still be arriving when stage 2 begins. If one were taken as the
  // answer to the carriage return, romput would run ahead of the target; the usual transcript and
  // characters show that it does not.
  behaviour.BootEchoMicros = 2000;
  Bench bench(behaviour);
  RomputRun run = bench.Run("1\nY\nI\nTHREE.REC\n");
  EXPECT_EQ(run.Output, ReadFixture("download_echo.out"));
  EXPECT_EQ(bench.target.Record().Received, "\rI" + kThreeRecords);
}

// Stage 1 copies the boot program blind: a line that stays silent is no proof of
// anything and the run goes on, but echoes that differ from the bytes sent come
// from a board that is not in bootstrap mode.
TEST(Dialogue, BootEchoesThatDifferStopTheRunInStageOne) {
  struct Case {
    const char* what;
    TargetBehaviour behaviour;
    std::string tail;
    int status;
  };
  TargetBehaviour wrong, silent;
  wrong.WrongBootEchoFrom = 40;
  silent.SilentBoot = true;
  // The transcript of the first case ends right after the channel answer: the boot image is sent
  // before the echo question is asked. The second case reuses the fixture of an ordinary run, less
  // the banner that is added again below.
  const Case kCases[] = {
      {"other echoes", wrong,
       "Enter COM channel number (1/2/3/4):1\nCan't send ZQBURNER.BOO to COM1 (DEVICE): not in bootstrap mode "
       "(reset the board, check the mode pins)\n",
       2},
      {"no echoes", silent, ReadFixture("download_echo.out").substr(kBanner.size()), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Bench bench(c.behaviour);
    RomputRun run = bench.Run("1\nY\nI\nTHREE.REC\n");
    std::string tail = c.tail;
    // The device path exists only once the bench is built, so the table holds a placeholder of 6
    // letters. The other case does not contain it and stays as it is.
    if (size_t at = tail.find("DEVICE"); at != std::string::npos) tail.replace(at, 6, bench.target.DevicePath());
    EXPECT_EQ(run.Output, kBanner + tail);
    EXPECT_EQ(run.ExitStatus, c.status);
    EXPECT_EQ(bench.target.Record().Received, c.status == 0 ? "\rI" + kThreeRecords : "");
  }
}

TEST(Dialogue, MissingBootProgramEndsAfterTheBanner) {
  ScratchFolder folder;
  // A bare folder is used because a Bench would put the boot image there. The answer 1 is supplied
  // but no channel prompt appears, so the run ends for want of the image and not for want of
  // input.
  RomputRun run = RunRomput(folder.Path(), "1\n", {}, 60, {}, LoneRomput(folder));
  EXPECT_EQ(run.Output, kBanner + "\nCan't find ZQBURNER.BOO\nProgram aborted\n");
  EXPECT_EQ(run.ExitStatus, 2);
}

TEST(Dialogue, RejectedAnswersAreAskedAgain) {
  Bench bench;
  // Answers must match exactly: a space before or after, a second digit, an empty line or a
  // lower-case letter brings the same question again. Accepted are 4, N and X. For the file name
  // the first field counts, without its quotes, and the x after the comma is ignored. Bench sets
  // up COM1, so COM4 is pointed at the same target here.
  RomputRun run = bench.Run("0\n5\n1 \n 2\n12\n\n4\ny\nn\nYES\nN\ni\nx\nv\n I\nX\nMISSING.REC\n\"THREE.REC\",x\n",
                            {"ROMPUT_COM4=" + bench.target.DevicePath()});
  const std::string channel = "Enter COM channel number (1/2/3/4):";
  const std::string echo = "Do you want echo to screen (Y/N):";
  const std::string option = "Select Internal,eXternal or Verify EEPROM option (I/X/V):";
  EXPECT_EQ(run.Output, kBanner + channel + "0\n" + channel + "5\n" + channel + "1 \n" + channel + " 2\n" + channel +
                            "12\n" + channel + "\n" + channel + "4\n" + echo + "y\n" + echo + "n\n" + echo +
                            "YES\n" + echo + "N\n" + option + "i\n" + option + "x\n" + option + "v\n" + option +
                            " I\n" + option + "X\n" + "Enter filename to download:MISSING.REC\n" +
                            "Can't find MISSING.REC" + std::string(40, ' ') + "\n" +
                            "Enter filename to download:\"THREE.REC\",x\n" +
                            "Starting download of <THREE.REC> to: External Eeprom\n\nDownload Complete\n");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(bench.target.Record().Received, "\rX" + kThreeRecords);
}

// The dialogue sends what the boot program skips, as it always did, but not a file
// in which the boot program would find no S1 record to take to its checksum.
TEST(Dialogue, AFileWithoutAnS1RecordIsRefusedAndTheFileQuestionComesAgain) {
  Bench bench;
  const std::string kRefused[] = {"LED.LST", "EMPTY.REC", "LED.ASC", "LOWER.REC", "SHORT.REC", "AFTEREND.REC"};
  bench.folder.Write("LED.LST", "C:LED.ASC  ZQTRAN 1.0\r\n\r\n    1 B600 86 01    START LDAA #1\r\n");
  bench.folder.Write("EMPTY.REC", "");
  bench.folder.Write("LED.ASC", "START   LDAA #1\r\n        STAA $1000\r\n");
  // The first line fails on its small s, the second on its small hex digits.
  bench.folder.Write("LOWER.REC", "s1050000aabb95\r\nS1050000aabb95\r\n");  // upper case only
  // In the first line the count 05 calls for ten more digits and only eight follow. In the second
  // the count 2 cannot cover two address bytes and a checksum.
  bench.folder.Write("SHORT.REC", "S1050000AABB\r\nS102000F\r\n");       // cut short, count below 3
  bench.folder.Write("AFTEREND.REC", "S9030000FC\r\nS1050000AABB95\r\n");  // a handshake is awaited
  std::string answers = "1\nN\nI\n";
  std::string shown = Questions("N", "I");
  // Answers and expected transcript grow together, so all the refusals happen in one run and the
  // accepted file must still work after them.
  for (const std::string& name : kRefused) {
    answers += name + "\n";
    shown += "Enter filename to download:" + name + "\nNo S1 record in " + name + ", nothing sent" +
             std::string(40, ' ') + "\n";
  }
  // Lines the boot program skips still go out with the records.
  bench.folder.Write("MIXED.REC", "* a comment\r\nS1050000AABB95\r\n");
  RomputRun run = bench.Run(answers + "MIXED.REC\n");
  EXPECT_EQ(run.Output, shown + "Enter filename to download:MIXED.REC\n"
                                "Starting download of <MIXED.REC> to: Internal Eeprom\n\nDownload Complete\n");
  EXPECT_EQ(run.ExitStatus, 0);
  // A single handshake, directly followed by the contents of MIXED.REC, shows that none of the
  // refused files put anything on the line.
  EXPECT_EQ(bench.target.Record().Received, "\rI* a commentS1050000AABB95");
}

TEST(Dialogue, EndOfInputAtAQuestionStopsTheRun) {
  struct Case {
    const char* answers;
    std::string shown;
  };
  // Input ends at the very first question, after a rejected answer, and at the file question after
  // a missing file.
  const Case kCases[] = {
      {"", "Enter COM channel number (1/2/3/4):"},
      {"7\n", "Enter COM channel number (1/2/3/4):7\nEnter COM channel number (1/2/3/4):"},
      {"1\nY\nI\nNONE.REC\n",
       "Enter COM channel number (1/2/3/4):1\nDo you want echo to screen (Y/N):Y\n"
       "Select Internal,eXternal or Verify EEPROM option (I/X/V):I\nEnter filename to download:NONE.REC\n"
       "Can't find NONE.REC                                        \nEnter filename to download:"},
  };
  for (const Case& c : kCases) {
    Bench bench;
    RomputRun run = bench.Run(c.answers);
    // The message starts with a line break because the unanswered prompt leaves the cursor on its
    // line.
    EXPECT_EQ(run.Output, kBanner + c.shown + "\nromput: end of input at a question; run stopped\n") << c.answers;
    EXPECT_EQ(run.ExitStatus, 2);
  }
}

TEST(Dialogue, PortThatCannotBeOpenedStopsTheRunInStageOne) {
  Bench bench;
  // Another program holds the line.
  int other = ::open(bench.target.DevicePath().c_str(), O_RDWR | O_NOCTTY);
  // The lock lasts as long as this descriptor stays open, so it must not be closed before the loop
  // has reached the busy case. A failed open would also be caught here, as flock refuses -1.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::string device;
    std::string reason;
  };
  const std::string notSerial = bench.folder.Write("plain.txt", "");
  const Case kCases[] = {
      {"/dev/no-such-tty", "no such device"},
      {notSerial, "not a serial device"},
      {bench.target.DevicePath(), "busy, in use by another program"},
  };
  for (const Case& c : kCases) {
    // RunRomput is called directly because Bench::Run would stop the target after the first case,
    // while the last one still needs its device.
    RomputRun run = RunRomput(bench.folder.Path(), "3\nN\nI\nTHREE.REC\n", {"ROMPUT_COM3=" + c.device});
    EXPECT_EQ(run.Output, kBanner + "Enter COM channel number (1/2/3/4):3\nCan't open COM3 (" + c.device +
                              "): " + c.reason + "\n");
    EXPECT_EQ(run.ExitStatus, 2);
  }
  ::close(other);
}

TEST(Dialogue, UnusableSettingIsReportedBeforeAnything) {
  ScratchFolder folder;
  // With no input at all, a run that got as far as a question would also end with status 2. Only
  // the whole output, without even a banner, shows that the setting was rejected first.
  RomputRun run = RunRomput(folder.Path(), "", {"ROMPUT_REPORT_WAIT_MS=soon"});
  EXPECT_EQ(run.Output, "romput: ROMPUT_REPORT_WAIT_MS must be a number of milliseconds from 0 to 600000, not \"soon\"\n");
  EXPECT_EQ(run.ExitStatus, 2);
}

}  // namespace
}  // namespace zq::testing

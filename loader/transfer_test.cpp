/*
 * Tests field splitting, the opening handshake with its restarts, and the transfer itself against
 * a fake serial device and clock. LinkRig puts together port, screen and state; a test can then
 * set the device's hooks, OnWrite, OnOpen or OnModemLines, to decide which replies, failures and
 * line levels the loader sees. Replies are queued in Incoming from within OnWrite, and Written,
 * Opens and RetryCount show afterwards what the loader did. Transfer tests must run OpenTargetLink
 * first, because TransferFile works on the file and port it opened.
 */
#include "loader/transfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/loader/fake_port.h"
#include "tests/loader/run_romput.h"

namespace zq {
namespace {

using testing::FakeClock;
using testing::FakeDevice;

constexpr char kCutOff[] = "<cut off>";

/// The fields of `bytes` in order, ending with kCutOff when a field met the end.
std::vector<std::string> FieldsOf(const std::string& bytes) {
  std::string copy = bytes;
  // fmemopen may refuse a size of zero, so an empty input is opened as one byte, the string's
  // terminating null, and that byte is read away to leave the stream at its end. `copy` has to
  // outlive the stream, which reads from its buffer.
  std::FILE* file = ::fmemopen(copy.data(), copy.size() == 0 ? 1 : copy.size(), "rb");
  if (copy.empty()) std::fgetc(file);
  std::vector<std::string> fields;
  Field field;
  while (!AtFileEnd(file)) {
    if (!ReadField(file, field)) {
      fields.push_back(kCutOff);
      break;
    }
    fields.emplace_back(field.View());
  }
  std::fclose(file);
  return fields;
}

TEST(ReadField, FollowsTheFieldRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> fields;
  };
  const std::string x255(255, 'x');
  // In "A\n\r\r\nB\n" the first line feed takes one carriage return; the second carriage return
  // then ends an empty field and takes the line feed behind it, leaving "B". With 300 characters
  // the first call stops at 255 and the next picks up the other 45.
  const Case kCases[] = {
      {"record lines", "S1AB\r\nS9\r\n", {"S1AB", "S9"}},
      {"comma splits", "A,B\r\n", {"A", "B"}},
      {"leading blanks skipped", "   lead\r\n", {"lead"}},
      {"tabs and trailing blanks kept", "\tTab \r\n", {"\tTab "}},
      {"quoted with comma", "\"Q,R\"  ,X\r\n", {"Q,R", "X"}},
      {"after the quote another character starts a field", "\"Q\" \tZ\r\n", {"Q", "Z"}},
      {"carriage return takes all line feeds", "A\r\n\n\nB\r\n", {"A", "B"}},
      {"line feed takes one carriage return", "A\n\rB\n", {"A", "B"}},
      {"line feed takes one line feed and all after", "A\n\n\nB\n", {"A", "B"}},
      {"second carriage return is an empty line", "A\n\r\r\nB\n", {"A", "", "B"}},
      {"empty lines are empty fields", "\r\n\r\n", {"", ""}},
      {"300 characters are 255 and 45", std::string(300, 'x') + "\r\n", {x255, std::string(45, 'x')}},
      {"exactly 255 leave the line end", x255 + "\r\n", {x255, ""}},
      {"0x1A ends the file", "A\r\n\x1AJUNK\r\n", {"A"}},
      {"last line without line end", "A\r\nB", {"A", kCutOff}},
      {"quote never closed", "\"open\r\n", {kCutOff}},
      {"only blanks after the last line", "A\r\n   ", {"A", kCutOff}},
      {"0x1A inside a field", "A\x1A", {kCutOff}},
      {"empty file", "", {}},
      {"end while consuming a line end is quiet", "A\r", {"A"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FieldsOf(c.bytes), c.fields) << c.name;
  }
}

class NoAnswers : public LineInput {
 public:
  LineStatus ReadLine(Console&, std::string&) override { return LineStatus::EndOfInput; }
};

/// One link over a fake device, with the user's file in a scratch folder.
struct LinkRig {
  // Members are initialised in the order they are declared, not the order written here. The device
  // and port are built from clock, and console from captured, so those must stay declared ahead of
  // their users.
  LinkRig() : device(clock), port(device, clock, false), screen(console), io{screen, answers, port, clock} {
    state.ChannelAnswer = "1";
    state.PortName = "COM1";
    state.OptionLetter = "I";
    state.TargetWord = "Internal";
    state.EchoAnswer = "N";
    state.Settings.ComDevice[0] = "/dev/fake";
    // Cut short records first; the last is one the boot program takes to its end.
    state.DownloadFileName = folder.Write("TEST.REC", "S1AB\r\nS9\r\nS1030000FC\r\n");
  }
  std::string Output() {
    console.Flush();
    return captured;
  }

  testing::ScratchFolder folder;
  FakeClock clock;
  FakeDevice device;
  SerialPort port;
  std::string captured;
  Console console{&captured, false};
  Screen screen;
  NoAnswers answers;
  LoaderIo io;
  LoaderState state;
};

TEST(OpenTargetLink, SendsCarriageReturnThenTheOptionLetter) {
  for (const char* letter : {"I", "X", "V"}) {
    LinkRig rig;
    rig.state.OptionLetter = letter;
    TargetLink link(rig.port);
    ASSERT_EQ(OpenTargetLink(rig.state, rig.io, link, true), LinkOutcome::Ready) << letter;
    EXPECT_EQ(rig.device.Written, std::string("\r") + letter);
    EXPECT_EQ(rig.device.LastBaud, 9600);
    EXPECT_EQ(rig.device.LastPath, "/dev/fake");
  }
}

TEST(OpenTargetLink, DeviceTimeOutOnTheOptionLetterRestartsUpTo1001Times) {
  LinkRig rig;
  // CTS drops after each carriage return, so the option letter can never be written.
  bool ctsUp = true;
  rig.device.OnModemLines = [&](FakeDevice&) { return ModemLines{true, ctsUp, true}; };
  // The reply to the carriage return still arrives, so the first handshake step succeeds and it is
  // the write of the option letter that times out. That gives Restart, where a missing reply would
  // give Breakdown at once.
  rig.device.OnWrite = [&](FakeDevice& device, uint8_t byte) {
    ctsUp = false;
    device.Incoming.emplace_back(IoStatus::Ok, byte);
    return IoStatus::Ok;
  };
  rig.device.OnOpen = [&](FakeDevice&) {
    ctsUp = true;
    return OpenResult{};
  };
  TargetLink link(rig.port);
  int64_t started = rig.clock.NowMicros();
  EXPECT_EQ(OpenTargetLink(rig.state, rig.io, link, true), LinkOutcome::Breakdown);
  // Restarts are refused once RetryCount exceeds 1000, so it stops at 1001. The first attempt plus
  // 1001 restarts make 1002 opens, each with one carriage return written.
  EXPECT_EQ(rig.state.RetryCount, 1001);
  EXPECT_EQ(rig.device.Opens, 1002);
  EXPECT_EQ(rig.device.Written, std::string(1002, '\r'));
  // Each failure waited its second for the modem lines.
  EXPECT_GE(rig.clock.NowMicros() - started, 1002 * kModemLineWaitMicros);
}

TEST(OpenTargetLink, LineErrorsRestartTheLinkUntilAReplyComesClean) {
  LinkRig rig;
  int failures = 0;
  rig.device.OnWrite = [&](FakeDevice& device, uint8_t byte) {
    // Only replies to the carriage return are spoilt, and only five times. The sixth attempt gets
    // through, which gives five restarts, six opens and a single option letter at the end.
    bool spoilt = byte == '\r' && failures < 5;
    if (spoilt) ++failures;
    device.Incoming.emplace_back(spoilt ? IoStatus::LineError : IoStatus::Ok, byte);
    return IoStatus::Ok;
  };
  TargetLink link(rig.port);
  EXPECT_EQ(OpenTargetLink(rig.state, rig.io, link, true), LinkOutcome::Ready);
  EXPECT_EQ(rig.state.RetryCount, 5);
  EXPECT_EQ(rig.device.Opens, 6);
  EXPECT_EQ(rig.device.Written, "\r\r\r\r\r\rI");
}

TEST(OpenTargetLink, RetryCountIsNeverResetSoLaterFailuresUseUpTheSameBudget) {
  LinkRig rig;
  // 1000 is not above the limit, so one restart is still allowed; the second failure finds 1001
  // and ends in Breakdown.
  rig.state.RetryCount = 1000;
  rig.device.OnWrite = [](FakeDevice&, uint8_t) { return IoStatus::Failed; };
  TargetLink link(rig.port);
  EXPECT_EQ(OpenTargetLink(rig.state, rig.io, link, true), LinkOutcome::Breakdown);
  EXPECT_EQ(rig.device.Opens, 2);
}

TEST(OpenTargetLink, AFileThatVanishesAfterARestartIsRetriedNotReportedMissing) {
  LinkRig rig;
  rig.device.OnWrite = [&](FakeDevice&, uint8_t) {
    // The file goes while the first attempt has it open. Later attempts fail at opening it, before
    // the port is touched, so Opens stays at 1 while RetryCount runs to 1001.
    std::remove(rig.state.DownloadFileName.c_str());
    return IoStatus::Failed;
  };
  TargetLink link(rig.port);
  EXPECT_EQ(OpenTargetLink(rig.state, rig.io, link, true), LinkOutcome::Breakdown);
  EXPECT_EQ(rig.state.RetryCount, 1001);
  EXPECT_EQ(rig.device.Opens, 1);
}

TEST(OpenTargetLink, OutcomesThatAreNotRetried) {
  {
    LinkRig rig;  // no reply to the carriage return: breakdown at once
    // The write succeeds but nothing is queued, so the wait for the reply times out as NoReply,
    // which ends the call without using a retry.
    rig.device.OnWrite = [](FakeDevice&, uint8_t) { return IoStatus::Ok; };
    TargetLink link(rig.port);
    EXPECT_EQ(OpenTargetLink(rig.state, rig.io, link, true), LinkOutcome::Breakdown);
    EXPECT_EQ(rig.state.RetryCount, 0);
    EXPECT_EQ(rig.device.Written, "\r");
  }
  {
    LinkRig rig;  // the user's file is missing on the first entry
    rig.state.DownloadFileName = rig.folder.Path() + "/NONE.REC";
    TargetLink link(rig.port);
    EXPECT_EQ(OpenTargetLink(rig.state, rig.io, link, true), LinkOutcome::FileMissing);
    EXPECT_EQ(rig.device.Opens, 0);
  }
  {
    LinkRig rig;  // CTS and DSR never come: the port does not open
    rig.device.OnModemLines = [](FakeDevice&) { return ModemLines{true, false, false}; };
    TargetLink link(rig.port);
    EXPECT_EQ(OpenTargetLink(rig.state, rig.io, link, true), LinkOutcome::PortFailed);
    EXPECT_EQ(rig.device.Opens, 1);
    EXPECT_EQ(rig.Output(),
              "Can't open COM1 (/dev/fake): CTS and DSR not raised (cable, power?); set "
              "ROMPUT_IGNORE_MODEM_LINES=1 for a three-wire cable\n");
  }
  {
    LinkRig rig;  // a three-wire cable: the lines are not looked at
    rig.device.OnModemLines = [](FakeDevice&) { return ModemLines{true, false, false}; };
    SerialPort threeWire(rig.device, rig.clock, true);
    // rig.io is tied to rig.port, which does watch the modem lines, so this port needs a LoaderIo
    // of its own.
    LoaderIo io{rig.screen, rig.answers, threeWire, rig.clock};
    TargetLink link(threeWire);
    EXPECT_EQ(OpenTargetLink(rig.state, io, link, true), LinkOutcome::Ready);
  }
}

TEST(TransferFile, VerifyReportsFollowTheirReplyAndAreCounted) {
  LinkRig rig;
  rig.state.OptionLetter = "V";
  rig.state.TargetWord = "Verify";
  rig.state.EchoAnswer = "Y";
  // Counts the handshake characters too: 0 is the carriage return and 1 the option letter, so 5 is
  // the 'B' of "S1AB" and 7 the '9' of "S9".
  int sent = 0;
  rig.device.OnWrite = [&](FakeDevice& device, uint8_t byte) {
    device.Incoming.emplace_back(IoStatus::Ok, byte);
    // Reports behind the fourth and sixth characters after the handshake.
    if (sent == 5) device.Incoming.emplace_back(IoStatus::Ok, 0x41);
    if (sent == 7) device.Incoming.emplace_back(IoStatus::Ok, 0x0F);
    ++sent;
    return IoStatus::Ok;
  };
  TargetLink link(rig.port);
  ASSERT_EQ(OpenTargetLink(rig.state, rig.io, link, true), LinkOutcome::Ready);
  EXPECT_EQ(TransferFile(rig.state, rig.io, link), kExitVerifyDifferences);
  EXPECT_EQ(rig.Output(),
            "Starting download of <" + rig.state.DownloadFileName +
                "> to: Verify Eeprom\nS1AB:41\nS9:F\nS1030000FC\n\nDownload Complete\n 2  error(s) found\n");
  EXPECT_EQ(rig.state.VerifyErrorCount, 2u);
}

TEST(TransferFile, AFailureDuringTheTransferIsABreakdownWithoutRestart) {
  LinkRig rig;
  int sent = 0;
  rig.device.OnWrite = [&](FakeDevice& device, uint8_t byte) {
    // The fourth character written is the '1' of "S1AB", after the carriage return, 'I' and 'S'.
    // It has already gone out when its reply fails, so it appears in Written, and nothing follows
    // it.
    device.Incoming.emplace_back(++sent == 4 ? IoStatus::LineError : IoStatus::Ok, byte);
    return IoStatus::Ok;
  };
  TargetLink link(rig.port);
  ASSERT_EQ(OpenTargetLink(rig.state, rig.io, link, true), LinkOutcome::Ready);
  EXPECT_EQ(TransferFile(rig.state, rig.io, link), kExitFailure);
  EXPECT_EQ(rig.Output(), "Starting download of <" + rig.state.DownloadFileName +
                              "> to: Internal Eeprom\n\nCommunication breakdown: Download aborted\n");
  EXPECT_EQ(rig.device.Opens, 1);
  EXPECT_EQ(rig.device.Written, "\rIS1");
}

TEST(ShownCharacter, ControlCharactersFromTheLineDoNotReachTheTerminal) {
  EXPECT_EQ(ShownCharacter('S'), 'S');
  EXPECT_EQ(ShownCharacter(' '), ' ');
  EXPECT_EQ(ShownCharacter(0x1B), '.');
  // 0x7F is the delete control character and 0xC3 lies outside ASCII; both are above the printable
  // range, which ends at 0x7E.
  EXPECT_EQ(ShownCharacter(0x7F), '.');
  EXPECT_EQ(ShownCharacter(0xC3), '.');
}

}  // namespace
}  // namespace zq

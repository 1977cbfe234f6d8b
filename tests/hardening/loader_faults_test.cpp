// romput against a far end that fails: silent, hanging up, vanishing,
// answering with garbage or without end; and Ctrl-C at its long steps.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/hardening/hostile_line.h"
#include "tests/hardening/program_run.h"
#include "tests/support/romput_banner.h"

namespace zq::hardening {
namespace {

const std::string& kBanner = test_lines::kRomputBanner;
const std::string kChannel = "Enter COM channel number (1/2/3/4):";
const std::string kEcho = "Do you want echo to screen (Y/N):";
const std::string kOption = "Select Internal,eXternal or Verify EEPROM option (I/X/V):";
const std::string kRecords = "S1050000AABB95\r\nS1050002CCDD59\r\nS9030000FC\r\n";

// Builds the screen text from the banner to the file name answer, for runs that use channel 1 and
// THREE.REC. The verify prompt ends in a space and the download prompt does not.
std::string Dialogue(const std::string& echo, const std::string& option) {
  std::string file = option == "V" ? "Enter filename to verify: " : "Enter filename to download:";
  return kBanner + kChannel + "1\n" + kEcho + echo + "\n" + kOption + option + "\n" + file + "THREE.REC\n";
}

// One case's surroundings: a folder with the boot image and a three-record file, and a line with
// the chosen behaviour. It must outlive the run, because the launch only names the folder and the
// device.
struct Bench {
  explicit Bench(LineBehaviour behaviour) : line(std::move(behaviour)) {
    folder.Write("ZQBURNER.BOO", FixtureBootImage());
    folder.Write("THREE.REC", kRecords);
  }
  Launch For(std::string answers, std::vector<std::string> environment = {}) {
    Launch launch;
    launch.Program = ROMPUT_PATH;
    launch.Folder = folder.Path();
    launch.Input = std::move(answers);
    launch.Environment = std::move(environment);
    // Each line has its own device path, so it is added here and not by the cases. ChildPlan drops
    // inherited ROMPUT_ variables, so this one has no rival from the test runner's environment.
    launch.Environment.push_back("ROMPUT_COM1=" + line.DevicePath());
    return launch;
  }
  Scratch folder;
  HostileLine line;
};

// Only the sleeps count towards the timeout, not the time spent in the condition. The last check
// after the loop catches a condition that came true during the final sleep.
bool WaitUntil(const std::function<bool()>& ready, int timeoutMs = 15000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

TEST(LineFaults, EveryFailureEndsWithItsMessageAndStatus2) {
  struct Case {
    const char* name;
    LineBehaviour behaviour;
    std::string shown;  // after the channel answer; @ stands for the device
    size_t received;    // bytes that reached the line
    std::string alternative = "";  // shown instead, when the hang-up comes a moment earlier
  };
  LineBehaviour stageOne;
  stageOne.HangUpAfter = 100;
  LineBehaviour atReturn;
  // 257 + 1 = 258: the line drops on the first byte after the boot image. The next case, at 259,
  // lets that byte be echoed and drops on the second.
  atReturn.HangUpAfter = kBootImageBytes + 1;
  LineBehaviour atLetter;
  atLetter.HangUpAfter = kBootImageBytes + 2;
  LineBehaviour silent;
  silent.Silent = true;
  const std::string rest = kEcho + "N\n" + kOption + "I\nEnter filename to download:THREE.REC\n";
  const Case kCases[] = {
      // The hang-up is seen by the writes, or (when the bytes went out before it) by the drop of the echoes.
      {"hang-up while the boot program goes out", stageOne, "Can't send ZQBURNER.BOO to COM1 (@): the line hung up\n",
       100, "Can't send ZQBURNER.BOO to COM1 (@): the device takes no data\n"},
      // The failed read restarts the link, and the reopening finds no device.
      {"hang-up at the handshake's carriage return", atReturn, rest + "Can't open COM1 (@): no such device\n",
       kBootImageBytes + 1},
      {"hang-up at the option letter", atLetter, rest + "Can't open COM1 (@): no such device\n",
       kBootImageBytes + 2},
      {"silent from the start", silent, rest + "\nCommunication breakdown: Download aborted\n", kBootImageBytes + 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.behaviour);
    Outcome run = RunProgram(bench.For("1\nN\nI\nTHREE.REC\n", {"ROMPUT_REPLY_TIMEOUT_MS=300"}));
    // The device path is known only once the bench exists, so the table holds @ in its place. Only
    // the first @ is replaced; no text in the table has more than one.
    auto named = [&](std::string text) {
      if (size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, bench.line.DevicePath());
      return kBanner + kChannel + "1\n" + text;
    };
    // A run that shows the alternative passes here. If it shows neither text, the failure is
    // reported against the usual one.
    if (c.alternative.empty() || run.Output != named(c.alternative)) {
      EXPECT_EQ(run.Output, named(c.shown));
    }
    EXPECT_EQ(run.ExitStatus, 2);
    EXPECT_FALSE(run.TimedOut);
    // The line stops recording at its hang-up, so the counts are exact. The silent line gets 257 +
    // 1 bytes: with no reply to the first byte after the image, the loader sends no more.
    EXPECT_EQ(bench.line.Received().size(), c.received);
  }
}

TEST(LineFaults, ADeviceThatVanishesBetweenTheStagesIsNamedAtTheSecondOpen) {
  Bench bench(LineBehaviour{});
  const std::string device = bench.line.DevicePath();
  // A terminal is needed here, because the device has to vanish between two answers, and
  // RunProgram hands over its input in one piece.
  TerminalRun terminal(bench.For(""));
  ASSERT_TRUE(terminal.WaitFor(kChannel)) << terminal.Output();
  terminal.Type("1\r");
  // The echo question comes only after the boot program has gone out, so once it shows, the first
  // stage is over and the hang-up hits the second.
  ASSERT_TRUE(terminal.WaitFor(kEcho)) << terminal.Output();
  bench.line.HangUpNow();
  terminal.Type("N\r");
  ASSERT_TRUE(terminal.WaitFor(kOption)) << terminal.Output();
  terminal.Type("I\r");
  ASSERT_TRUE(terminal.WaitFor("Enter filename to download:")) << terminal.Output();
  terminal.Type("THREE.REC\r");
  Outcome run = terminal.Finish();
  EXPECT_EQ(run.ExitStatus, 2);
  // Searched for, not compared whole: on a terminal the output also holds the echoed keys, and
  // each newline becomes \r\n.
  EXPECT_NE(run.Output.find("Can't open COM1 (" + device + "): no such device"), std::string::npos) << run.Output;
  EXPECT_TRUE(terminal.SettingsRestored());
}

TEST(LineFaults, GarbageRepliesNeverReachTheTerminalAsControls) {
  struct Case {
    const char* option;
    int status;
  };
  // Replies are not examined: the transfer completes, and in verify mode the extra
  // characters behind each reply count as reports.
  constexpr Case kCases[] = {{"I", 0}, {"V", 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.option);
    LineBehaviour garbage;
    garbage.Answer = std::string("\x1b[2J\x07\x00\xff\r\n\x9b", 9);
    Bench bench(garbage);
    Outcome run = RunProgram(bench.For(std::string("1\nY\n") + c.option + "\nTHREE.REC\n"));
    EXPECT_EQ(run.ExitStatus, c.status) << run.Output;
    // rfind from position 0 can match only at the start, so this checks that the output begins
    // with the dialogue.
    ASSERT_EQ(run.Output.rfind(Dialogue("Y", c.option), 0), 0u) << run.Output;
    EXPECT_NE(run.Output.find("\n\nDownload Complete\n"), std::string::npos) << run.Output;
    // The output goes to a pipe, so no terminal adds a carriage return, and one found here would
    // have come from a reply. The newline is not in the list, since the program prints its own.
    for (char control : {'\x1b', '\x07', '\0', '\xff', '\r', '\x9b'}) {
      EXPECT_EQ(run.Output.find(control), std::string::npos) << static_cast<int>(control);
    }
  }
}

TEST(LineFaults, ATargetThatNeverStopsTalkingEndsTheRunAllTheSame) {
  LineBehaviour chatter;
  chatter.Chatter = true;
  Bench bench(chatter);
  Outcome run = RunProgram(bench.For("1\nN\nV\nTHREE.REC\n"));
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitStatus, 1) << run.Output;
  EXPECT_EQ(run.Output.rfind(Dialogue("N", "V"), 0), 0u) << run.Output;
  EXPECT_NE(run.Output.find("\nDownload Complete\n"), std::string::npos) << run.Output;
  // The chatter text starts with an escape character, so a single copy of it on the screen would
  // show here.
  EXPECT_EQ(run.Output.find('\x1b'), std::string::npos);
}

// Ctrl-C on the user's terminal: the program ends by the signal, the terminal and
// the serial line have their settings back, and nothing claims a finished download.
TEST(Interrupt, CtrlCAtEachLongStepRestoresTerminalAndLine) {
  struct Case {
    const char* name;
    LineBehaviour behaviour;
    std::string answers;   // typed before the interrupt, each after its prompt
    size_t receivedFirst;  // the interrupt comes once the line has seen this many bytes
  };
  LineBehaviour quiet;
  LineBehaviour chatter;
  chatter.Chatter = true;
  LineBehaviour silent;
  silent.Silent = true;
  const Case kCases[] = {
      {"at the channel question", quiet, "", 0},
      {"while the boot program's echoes are dropped", chatter, "1", kBootImageBytes},
      {"waiting for the handshake's reply", silent, "1 N I THREE.REC", kBootImageBytes + 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.behaviour);
    struct termios lineBefore {};
    // Taken before the program starts, so that it holds the settings the loader has to put back.
    ASSERT_TRUE(bench.line.Settings(lineBefore));
    // A minute is far longer than the steps before the interrupt, so the silent case is still
    // waiting for its reply when Ctrl-C comes.
    TerminalRun terminal(bench.For("", {"ROMPUT_REPLY_TIMEOUT_MS=60000"}));
    const std::string prompts[] = {kChannel, kEcho, kOption, "Enter filename to download:"};
    std::string answers = c.answers;
    // The k-th answer goes to the k-th prompt: "1 N I THREE.REC" answers all four, "1" only the
    // channel question, and an empty text none.
    for (size_t k = 0; !answers.empty(); ++k) {
      size_t end = answers.find(' ');
      ASSERT_TRUE(terminal.WaitFor(prompts[k])) << terminal.Output();
      terminal.Type(answers.substr(0, end) + "\r");
      answers = end == std::string::npos ? "" : answers.substr(end + 1);
    }
    // With no bytes to wait for, the check below is true at once, so the prompt shows that the
    // program has got as far as its question.
    if (c.receivedFirst == 0) {
      ASSERT_TRUE(terminal.WaitFor(kChannel)) << terminal.Output();
    }
    ASSERT_TRUE(WaitUntil([&] { return bench.line.Received().size() >= c.receivedFirst; }));
    // Typed as a key, not sent with kill: the terminal itself has to turn it into SIGINT, which it
    // does only while ISIG is set.
    terminal.Type("\x03");
    Outcome run = terminal.Finish();
    EXPECT_EQ(run.Signal, SIGINT) << run.Output;
    EXPECT_TRUE(terminal.SettingsRestored());
    EXPECT_EQ(run.Output.find("Download Complete"), std::string::npos);
    EXPECT_EQ(run.Output.find("Communication breakdown"), std::string::npos);
    // Stop ends the thread but leaves the line open, so its settings can still be read. After
    // HangUpNow, Settings would return false.
    bench.line.Stop();
    struct termios lineAfter {};
    ASSERT_TRUE(bench.line.Settings(lineAfter));
    EXPECT_TRUE(SameSettings(lineBefore, lineAfter));
  }
}

}  // namespace
}  // namespace zq::hardening
